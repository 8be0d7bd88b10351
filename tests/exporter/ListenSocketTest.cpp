// The exporter program's listening socket: its port is its own, a burst of connections waits
// for it instead of being dropped, and open connections do not keep its own endpoints waiting.
#include "exporter/RunningExporter.h"
#include "support/FakeDevice.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections to 127.0.0.1:port opened at once; how many the kernel completed within `waitMs`.
int connectionsCompleted(uint16_t port, int count, int waitMs, std::vector<int>& fds)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> polls;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        fds.push_back(fd);
        polls.push_back({ fd, POLLOUT, 0 });
    }
    ::poll(polls.data(), polls.size(), waitMs);
    ::poll(polls.data(), polls.size(), 0);
    int done = 0;
    for (const pollfd& p : polls) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        done += (p.revents & POLLOUT) && err == 0;
    }
    return done;
}

// Sends `request` on `fd` and reads the start of the answer; "" when none came within `waitMs`.
std::string answerStart(int fd, const std::string& request, int waitMs)
{
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p { fd, POLLIN, 0 };
    char buf[64] = {};
    if (::poll(&p, 1, waitMs) == 1 && ::recv(fd, buf, sizeof buf - 1, 0) > 0)
        return buf;
    return {};
}

// `count` connections to the exporter, each with a probe of the meter on `devicePort` sent.
std::vector<int> sendProbes(uint16_t exporterPort, uint16_t devicePort, int count)
{
    std::vector<int> fds;
    EXPECT_EQ(connectionsCompleted(exporterPort, count, 5000, fds), count);
    const std::string probe = "GET /probe?target=127.0.0.1:" + std::to_string(devicePort)
        + "&device=meter HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int fd : fds)
        ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
    return fds;
}

} // namespace

TEST(ExporterListenSocket, ASecondExporterOnTheSamePortSaysSoAndExits)
{
    TempDir dir;
    RunningExporter first(dir);
    ASSERT_NE(first.port, 0) << first.process.output();
    const std::string listen = "127.0.0.1:" + std::to_string(first.port);

    ChildProcess second({ EXPORTER_PATH, "--listen", listen }, dir.path() + "/second.log");
    EXPECT_EQ(second.exitCode(3000), 1) << second.output();
    EXPECT_NE(second.output().find("cannot listen on " + listen), std::string::npos)
        << second.output();
    EXPECT_TRUE(first.process.running());
}

// A port held by sockets that share it through SO_REUSEPORT is not the exporter's either: it
// says so and exits rather than join them and take a share of their connections.
TEST(ExporterListenSocket, APortOthersShareIsNotJoined)
{
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(other, 8), 0);
    socklen_t len = sizeof sa;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

    TempDir dir;
    ChildProcess exporter(
        { EXPORTER_PATH, "--listen", listen, "--threads", "4" }, dir.path() + "/exporter.log");
    EXPECT_EQ(exporter.exitCode(3000), 1) << exporter.output();
    EXPECT_NE(exporter.output().find("cannot listen on " + listen), std::string::npos)
        << exporter.output();
    ::close(other);
}

TEST(ExporterListenSocket, ABurstOfConnectionsWaitsForTheExporterInsteadOfBeingDropped)
{
    TempDir dir;
    RunningExporter exporter(dir);
    ASSERT_NE(exporter.port, 0) << exporter.process.output();
    // Stopped, it accepts nothing: every connection of the burst has to wait in the queue.
    ::kill(exporter.process.pid(), SIGSTOP);
    std::vector<int> fds;
    const int completed = connectionsCompleted(exporter.port, 100, 500, fds);
    ::kill(exporter.process.pid(), SIGCONT);
    EXPECT_EQ(completed, 100);

    // Once it goes on, it answers them.
    const std::string request = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n";
    int answered = 0;
    for (int fd : fds) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd p { fd, POLLIN, 0 };
        char buf[64] = {};
        if (::poll(&p, 1, 5000) == 1 && ::recv(fd, buf, sizeof buf - 1, 0) > 0)
            answered += std::string(buf).rfind("HTTP/1.1 200", 0) == 0;
        ::close(fd);
    }
    EXPECT_EQ(answered, 100);
}

TEST(ExporterListenSocket, ProbesBeyondTheSlotsAllAnswerOnceTheirTurnComes)
{
    constexpr int kProbes = 200; // beyond the 64 slots: most are queued first
    FakeDevice meter;
    meter.setDefault({ FakeDevice::ok("<n0>Room</n0><t0>21.5</t0><fw>1.0</fw>") });
    TempDir dir;
    RunningExporter exporter(dir);
    ASSERT_NE(exporter.port, 0) << exporter.process.output();
    const std::vector<int> probes = sendProbes(exporter.port, meter.port(), kProbes);
    ASSERT_EQ(probes.size(), static_cast<size_t>(kProbes));
    int succeeded = 0;
    for (int fd : probes) {
        const std::string answer = answerStart(fd, "", 10000);
        succeeded += answer.rfind("HTTP/1.1 200", 0) == 0;
        ::close(fd);
    }
    EXPECT_EQ(succeeded, kProbes);
}

TEST(ExporterListenSocket, ItsOwnEndpointsAnswerPromptlyWithTwoThousandProbeConnectionsOpen)
{
    constexpr int kConnections = 2000;
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2 * kConnections + 100)
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    // The exporter inherits it.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2 * kConnections + 100);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    FakeDevice silent;
    silent.setDefault({ "", FakeDevice::Reply::Then::Stall });
    TempDir dir;
    RunningExporter exporter(dir);
    ASSERT_NE(exporter.port, 0) << exporter.process.output();
    const std::vector<int> probes = sendProbes(exporter.port, silent.port(), kConnections);
    ASSERT_EQ(probes.size(), static_cast<size_t>(kConnections));

    // Every probe slot is held and the rest wait for one; the exporter's own endpoints do not.
    for (const char* path : { "/-/healthy", "/metrics", "/-/healthy" }) {
        std::vector<int> one;
        ASSERT_EQ(connectionsCompleted(exporter.port, 1, 2000, one), 1);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = answerStart(
            one[0], std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 3000);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(one[0]);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << path << ": " << answer;
        // Generous for a loaded machine under the sanitizers or qemu (0.66 s seen at a load of
        // 14 natively, 1.05 s under qemu at a load of 40); an answer that waited for a worker
        // comes only once a probe ends at its 4 s deadline.
        EXPECT_LT(took, 2.0) << path;
    }
    for (int fd : probes)
        ::close(fd);
    EXPECT_TRUE(exporter.process.running());
}
