// The exporter as its users run it: its command line, its HTTP server on loopback and how it ends.
#include "support/FakeDevice.h"
#include "support/Promtool.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Then = FakeDevice::Reply::Then;

namespace {

// The exporter as a child process; its stderr is read until the listening line or its exit.
class ExporterProcess {
public:
    explicit ExporterProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), EXPORTER_PATH);
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        // Until the start line, or the end of its output.
        while (stderrText.find('\n') == std::string::npos && readSome(errFd_, stderrText, 5000)) { }
        if (auto at = stderrText.find("listening on http://127.0.0.1:"); at != std::string::npos)
            port = static_cast<uint16_t>(std::stoi(stderrText.substr(at + 30)));
    }
    ~ExporterProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(outFd_);
        ::close(errFd_);
    }

    // Waits for the exit; the status as waitpid gives it, -1 when it does not end in time.
    int wait(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                while (readSome(outFd_, stdoutText, 100)) { }
                while (readSome(errFd_, stderrText, 100)) { }
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }

    uint16_t port = 0;
    std::string stdoutText, stderrText;

private:
    static bool readSome(int fd, std::string& into, int timeoutMs)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
};

// One raw HTTP exchange on a new connection: everything the server sent until it closed.
std::string httpExchange(uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        pollfd p { fd, POLLIN, 0 };
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

std::string get(uint16_t port, const std::string& method, const std::string& path)
{
    return httpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string bodyOf(const std::string& answer)
{
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

} // namespace

TEST(ExporterProgramTest, CommandLineMistakesExitWithTheUsage)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says; // a part of stdout or stderr
    } cases[] = {
        { { "--help" }, 0, "--max-probes" },
        { { "--version" }, 0, "quorix4600-exporter 1.0" },
        { { "--bogus" }, 2, "unknown argument '--bogus'" },
        { { "--listen" }, 2, "--listen needs a value" },
        { { "--listen", "127.0.0.1" }, 2, "--listen wants ADDR:PORT" },
        { { "--listen", "127.0.0.1:70000" }, 2, "--listen wants ADDR:PORT" },
        { { "--allow", "10.0.0.0/33" }, 2, "--allow wants" },
        { { "--max-probes", "0" }, 2, "--max-probes wants a number from 1" },
        { { "--max-probes=x" }, 2, "--max-probes wants" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ExporterProcess p(c.args);
        const int st = p.wait(5000);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), c.status);
        EXPECT_NE((p.stdoutText + p.stderrText).find(c.says), std::string::npos)
            << p.stdoutText << p.stderrText;
        if (c.status == 2) {
            EXPECT_NE(p.stderrText.find("usage: "), std::string::npos);
        }
    }
}

TEST(ExporterProgramTest, ServesItsEndpointsOverHttp)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Caf\xe9</n0><t0>4.5</t0><fw>1</fw>") });
    ExporterProcess p({ "--listen", "127.0.0.1:0" });
    ASSERT_NE(p.port, 0) << p.stderrText;
    const std::string target = "/probe?target=127.0.0.1%3A" + std::to_string(device.port());

    const std::string probe = get(p.port, "GET", target + "&device=meter");
    EXPECT_EQ(probe.rfind("HTTP/1.1 200", 0), 0u) << probe;
    EXPECT_NE(probe.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
        std::string::npos);
    EXPECT_NE(probe.find("quorix_sensor_value{sensor=\"1\",name=\"Café\",type=\"\"} 4.5\n"),
        std::string::npos)
        << probe;
    EXPECT_EQ(promtoolProblems(bodyOf(probe)), "");
    const std::string metrics = get(p.port, "GET", "/metrics");
    EXPECT_EQ(metrics.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(promtoolProblems(bodyOf(metrics)), "");

    const struct {
        const char* method;
        std::string path;
        const char* status;
    } cases[] = {
        { "HEAD", "/", "HTTP/1.1 200" },
        { "GET", "/-/healthy", "HTTP/1.1 200" },
        { "GET", "/nothing", "HTTP/1.1 404" },
        { "GET", "/probe?device=meter", "HTTP/1.1 400" },
        { "GET", "/probe?target=1.1.1.1&device=meter", "HTTP/1.1 403" },
        { "POST", "/probe", "HTTP/1.1 405" },
        { "PUT", "/", "HTTP/1.1 405" },
    };
    for (const auto& c : cases) {
        const std::string answer = get(p.port, c.method, c.path);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.method << " " << c.path << ": " << answer;
        if (std::string(c.method) == "HEAD") {
            EXPECT_EQ(bodyOf(answer), "");
        }
    }
}

TEST(ExporterProgramTest, SigtermEndsItWithinASecondEvenWithAProbeWaiting)
{
    FakeDevice silent;
    silent.setDefault({ "", Then::Stall });
    for (int sig : { SIGTERM, SIGINT }) {
        ExporterProcess p({ "--listen", "127.0.0.1:0" });
        ASSERT_NE(p.port, 0) << p.stderrText;
        std::thread waiting([&] {
            get(p.port, "GET",
                "/probe?target=127.0.0.1:" + std::to_string(silent.port()) + "&device=meter");
        });
        ASSERT_TRUE(silent.waitForRequests(sig == SIGTERM ? 1 : 2, 5000));
        const auto start = std::chrono::steady_clock::now();
        p.signal(sig);
        const int st = p.wait(3000);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        waiting.join();
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_LT(took, 1.0 + 0.5); // the bound, and slack for a loaded machine
    }
}
