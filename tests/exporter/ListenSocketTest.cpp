// The exporter program's listening socket: its port is its own, and a burst of connections waits
// for it instead of being dropped.
#include "exporter/RunningExporter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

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
