#include "Simulator.h"
#include "device/DeviceDocument.h"
#include "device/HttpClient.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The simulator as a child process on free loopback ports.
class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args
            = { DEVICE_SIM_PATH, "--rf", "127.0.0.2:0", "--meter", "127.0.0.3:0" };
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buf[256];
        pollfd p { out[0], POLLIN, 0 };
        while (text.find("meter ") == std::string::npos || text.back() != '\n') {
            if (::poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        unsigned a, b;
        if (std::sscanf(text.c_str(), "rf 127.0.0.2:%u\nmeter 127.0.0.3:%u", &a, &b) == 2) {
            rfPort = static_cast<uint16_t>(a);
            meterPort = static_cast<uint16_t>(b);
        }
    }
    ~SimulatorProcess() { stop(); }
    // Ctrl-C; returns the exit status.
    int stop()
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGINT);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = st;
        return st;
    }

    uint16_t rfPort = 0;
    uint16_t meterPort = 0;

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

std::string fetch(const char* host, uint16_t port)
{
    HttpClient client;
    client.setHost(host);
    client.setPort(port);
    client.setPollDeadlineMs(4000);
    client.connect();
    FetchDeviceXml(client);
    return DeviceXml;
}

} // namespace

TEST(DeviceSimulator, ServesEveryTagThePanelsReadAndStopsCleanly)
{
    SimulatorProcess sim;
    ASSERT_NE(sim.rfPort, 0);
    ASSERT_NE(sim.meterPort, 0);

    DeviceXml = fetch("127.0.0.2", sim.rfPort);
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_FALSE(GetTagValue("n" + n).empty()) << "n" << i;
        const std::string t = GetTagValue("t" + n);
        EXPECT_TRUE(t == "0" || t == "1") << "t" << i << " = " << t;
    }
    for (const char* tag : { "date", "time", "fw" })
        EXPECT_FALSE(GetTagValue(tag).empty()) << tag;

    DeviceXml = fetch("127.0.0.3", sim.meterPort);
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        for (const char* prefix : { "n", "t", "min", "max", "l", "h", "s" })
            EXPECT_FALSE(GetTagValue(prefix + n).empty()) << prefix << i;
        const double value = std::stod(GetTagValue("t" + n));
        EXPECT_LE(std::stod(GetTagValue("min" + n)), value) << i;
        EXPECT_GE(std::stod(GetTagValue("max" + n)), value) << i;
    }
    EXPECT_FALSE(GetTagValue("fw").empty());
    DeviceXml.clear();

    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DeviceSimulator, AFaultModeMakesTheDeviceMisbehave)
{
    SimulatorProcess sim({ "--meter-fault", "404" });
    ASSERT_NE(sim.meterPort, 0);
    try {
        fetch("127.0.0.3", sim.meterPort);
        FAIL() << "the faulty meter answered";
    } catch (const HttpStatusError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
    EXPECT_NO_THROW(fetch("127.0.0.2", sim.rfPort));
}

TEST(DeviceSimulator, FaultAnswers)
{
    const std::string get = "GET /xml HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* fault;
        const char* startsWith;
    } cases[] = {
        { "none", "HTTP/1.1 200 OK" },
        { "404", "HTTP/1.1 404 Not Found" },
        { "redirect", "HTTP/1.1 302 Found" },
        { "auth", "HTTP/1.1 401 Unauthorized" },
        { "http10", "HTTP/1.0 200 OK" },
        { "badchunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked" },
    };
    for (const auto& c : cases) {
        auto fault = sim::parseFault(c.fault);
        ASSERT_TRUE(fault) << c.fault;
        EXPECT_EQ(sim::answer(get, "<doc/>", *fault).bytes.rfind(c.startsWith, 0), 0u) << c.fault;
    }
    EXPECT_TRUE(sim::answer(get, "", *sim::parseFault("silent")).silent);
    EXPECT_TRUE(sim::answer(get, "", *sim::parseFault("reset")).reset);
    EXPECT_EQ(
        sim::answer("GET / HTTP/1.1\r\n\r\n", "", sim::Fault::None).bytes.rfind("HTTP/1.1 404", 0),
        0u);
    const std::string authorized = "GET /xml HTTP/1.1\r\nAuthorization: Basic Og==\r\n\r\n";
    EXPECT_EQ(sim::answer(authorized, "d", sim::Fault::Auth).bytes.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_FALSE(sim::parseFault("bogus"));
}

TEST(DeviceSimulator, EachMisbehaviourEndsThePollWithinItsBounds)
{
    const std::string timeout = "Zeitüberschreitung beim Lesen";
    struct Case {
        const char* fault;
        std::string expected; // the poll's error message, "" for a success
    } cases[] = {
        { "drip", timeout },
        { "endless", "The device sent more than 1 MiB" },
        { "endless-chunked", "The device sent more than 1 MiB" },
        { "headers-forever", "The device sent more than 64 KiB of headers" },
        { "continue-forever", "The device sent more than 64 KiB of headers" },
        { "crlf-after-body", "" },
        { "blackhole", "Socket-Fehler # 10060\r\nZeitüberschreitung bei Verbindung." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimulatorProcess sim({ "--meter-fault", c.fault });
        ASSERT_NE(sim.meterPort, 0);
        HttpClient client;
        client.setHost("127.0.0.3");
        client.setPort(sim.meterPort);
        client.setPollDeadlineMs(1500);
        client.setConnectTimeoutMs(300);
        std::string got;
        for (int poll = 0; poll < 2; ++poll) { // the second poll of crlf-after-body too
            try {
                FetchDeviceXml(client);
            } catch (const Error& e) {
                got = cp1252::toUtf8(e.what());
            }
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_NO_THROW(fetch("127.0.0.2", sim.rfPort)); // the other device goes on serving
    }
}
