/*
 * Runs the device simulator as a child process, and calls its functions directly, to check what it
 * serves, how its faults misbehave and how it exits. SimulatorProcess starts the program, reads
 * the devices it prints and ends it with SIGINT; the tests then poll the ports it printed through
 * HttpClient. FetchDeviceXml leaves its document in the shared DeviceXml, which GetTagValue reads
 * when it is given only a tag, while the later tests pass each document as a string. The direct
 * calls need no sockets and can choose the time and device index themselves.
 */
#include "Simulator.h"
#include "device/DeviceDocument.h"
#include "device/HttpClient.h"
#include "support/ChildProcess.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Listening {
    std::string label; // "rf", "meter", "gateway"
    std::string address;
    uint16_t port;
};

// The simulator as a child process on free loopback ports, its printed devices read back.
class SimulatorProcess {
public:
    // The two single devices of the old flags, with `extra` arguments.
    explicit SimulatorProcess(std::vector<std::string> extra = {})
        : SimulatorProcess(withSingleDevices(std::move(extra)), 2)
    {
        // A device that was not printed leaves its port at 0, so the tests check for that before
        // they connect.
        for (const Listening& l : devices) {
            if (l.label == "rf" && l.address == "127.0.0.2")
                rfPort = l.port;
            if (l.label == "meter" && l.address == "127.0.0.3")
                meterPort = l.port;
        }
    }
    // Waits for `lines` devices to be printed. `fileLimit`, when set, is the soft limit of open
    // files the simulator starts with.
    SimulatorProcess(std::vector<std::string> args, size_t lines, rlim_t fileLimit = 0)
    {
        args.insert(args.begin(), DEVICE_SIM_PATH);
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            // This runs in the child, so the test's own limit stays as it is, and execv keeps the
            // new one for the simulator.
            if (fileLimit) {
                rlimit l {};
                ::getrlimit(RLIMIT_NOFILE, &l);
                // Only the soft limit changes. The hard limit keeps the value getrlimit gave,
                // which leaves the simulator room to raise its soft limit again.
                l.rlim_cur = fileLimit;
                ::setrlimit(RLIMIT_NOFILE, &l);
            }
            // execv wants an array of char pointers that ends with a null pointer. The pointers
            // lead into args, so args must not change between here and the call.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's copy of the write end has to be closed by now: then a child that exits
        // early makes read return 0 and the loop ends at once. With it open, poll would wait out
        // its ten seconds.
        std::string text;
        char buf[4096];
        pollfd p { out[0], POLLIN, 0 };
        // Newlines are counted rather than reads, since one read may bring several lines or stop
        // in the middle of one. A timeout, an error or the end of the output leaves the loop with
        // fewer lines.
        while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
            if (::poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        std::istringstream in(text);
        std::string label, where;
        while (in >> label >> where) {
            // The last colon divides address and port. A word without one ends the parsing, and
            // devices then has fewer entries than the test expects.
            const size_t colon = where.rfind(':');
            if (colon == std::string::npos)
                break;
            devices.push_back({ label, where.substr(0, colon),
                static_cast<uint16_t>(std::stoul(where.substr(colon + 1))) });
        }
    }
    ~SimulatorProcess() { stop(); }
    // Ctrl-C; returns the exit status.
    int stop()
    {
        // The destructor calls stop() again after a test has done so; the second call only returns
        // the stored status. The check also keeps -1 away from kill, where it would mean every
        // process the user may signal.
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGINT);
        // This is the raw status of waitpid, not the exit code: WIFEXITED and WEXITSTATUS take it
        // apart. It is 0 for a normal exit with code 0, which some tests compare directly. waitpid
        // also leaves no zombie behind.
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = st;
        return st;
    }

    std::vector<Listening> devices;
    uint16_t rfPort = 0;
    uint16_t meterPort = 0;

private:
    static std::vector<std::string> withSingleDevices(std::vector<std::string> extra)
    {
        // Port 0 lets the system choose, so the real ports are known only from the output. The
        // extra arguments follow the two devices.
        std::vector<std::string> args = { "--rf", "127.0.0.2:0", "--meter", "127.0.0.3:0" };
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    pid_t pid_ = -1;
    int status_ = 0;
};

// Polls over a new connection and returns a copy of DeviceXml. Each call therefore overwrites the
// document that GetTagValue(tag) reads.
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
        // stod throws when the text does not begin with a number, so a value that is not numeric
        // fails the test here too.
        const double value = std::stod(GetTagValue("t" + n));
        EXPECT_LE(std::stod(GetTagValue("min" + n)), value) << i;
        EXPECT_GE(std::stod(GetTagValue("max" + n)), value) << i;
    }
    EXPECT_FALSE(GetTagValue("fw").empty());
    // DeviceXml outlives the test, so it is emptied rather than left for the next one in this
    // process.
    DeviceXml.clear();

    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A user who asks for a meter gets a meter, and nothing on the gateway's default address.
TEST(DeviceSimulator, StartsOnlyTheSingleDevicesItIsAskedFor)
{
    const struct {
        const char* flag;
        const char* label;
    } cases[] = { { "--meter", "meter" }, { "--rf", "rf" } };
    for (const auto& c : cases) {
        SimulatorProcess sim({ c.flag, "127.0.0.1:0" }, 1);
        ASSERT_EQ(sim.devices.size(), 1u) << c.flag;
        EXPECT_EQ(sim.devices[0].label, c.label);
        EXPECT_EQ(sim.stop(), 0);
    }
}

TEST(DeviceSimulator, AFaultModeMakesTheDeviceMisbehave)
{
    SimulatorProcess sim({ "--meter-fault", "404" });
    ASSERT_NE(sim.meterPort, 0);
    try {
        // The fault has to surface as an exception. If fetch returns, FAIL() ends the test before
        // the gateway is tried.
        fetch("127.0.0.3", sim.meterPort);
        FAIL() << "the faulty meter answered";
    } catch (const HttpStatusError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
    // The fault was asked for the meter alone, so the gateway in the same process must still
    // answer.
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
        // rfind with position 0 compares only at the start of the text: 0 means it begins with the
        // prefix, and npos means it does not.
        EXPECT_EQ(sim::answer(get, "<doc/>", *fault).bytes.rfind(c.startsWith, 0), 0u) << c.fault;
    }
    EXPECT_TRUE(sim::answer(get, "", *sim::parseFault("silent")).silent);
    EXPECT_TRUE(sim::answer(get, "", *sim::parseFault("reset")).reset);
    // A path other than /xml gets a 404 even without a fault.
    EXPECT_EQ(
        sim::answer("GET / HTTP/1.1\r\n\r\n", "", sim::Fault::None).bytes.rfind("HTTP/1.1 404", 0),
        0u);
    // The fault that answers 401 to a request without credentials gives the document to one that
    // carries this header.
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
        // The connect timeout is shorter than the poll's deadline, so the blackhole case ends
        // after about 300 ms with the connect error 10060, while drip gets the read timeout.
        client.setConnectTimeoutMs(300);
        // Keeps the last error of the two polls, so "" at the end means that both succeeded. Both
        // use the same client, which lets the second poll show whether bytes left over from the
        // first answer disturb the next.
        std::string got;
        for (int poll = 0; poll < 2; ++poll) { // the second poll of crlf-after-body too
            try {
                FetchDeviceXml(client);
            } catch (const Error& e) {
                // The messages are in Windows-1252 and the table is in UTF-8, so they are
                // converted before they are compared.
                got = cp1252::toUtf8(e.what());
            }
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_NO_THROW(fetch("127.0.0.2", sim.rfPort)); // the other device goes on serving
    }
}

namespace {

// The body of GET /xml from 127.0.0.1:port on a client of its own.
std::string fetchAt(const Listening& device)
{
    // The body comes back from get() itself, so tests with many devices can keep their documents
    // apart instead of sharing DeviceXml.
    HttpClient client;
    client.setHost(device.address);
    client.setPort(device.port);
    client.setPollDeadlineMs(4000);
    return client.get("http://" + device.address + "/xml");
}

// What moves in a document: the values of the meter's sensors or the gateway's plugs.
std::vector<std::string> movingValues(const std::string& document, int count)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i)
        values.push_back(GetTagValue(document, "t" + std::to_string(i)));
    return values;
}

// The exit status of the simulator run with `args`, its output discarded; -1 when it does not
// end by itself within ten seconds.
int exitStatusOf(std::vector<std::string> args)
{
    args.insert(args.begin(), DEVICE_SIM_PATH);
    return ChildProcess(args, "/dev/null").exitCode(10000).value_or(-1);
}

} // namespace

TEST(DeviceSimulatorRun, MetersThenGatewaysOnConsecutivePortsEachWithItsOwnValues)
{
    SimulatorProcess sim({ "--meters", "3", "--gateways", "2", "--base", "127.0.0.1:0" }, 5);
    ASSERT_EQ(sim.devices.size(), 5u);
    const char* const labels[] = { "meter", "meter", "meter", "gateway", "gateway" };
    for (size_t k = 0; k < sim.devices.size(); ++k) {
        EXPECT_EQ(sim.devices[k].label, labels[k]) << k;
        EXPECT_EQ(sim.devices[k].address, "127.0.0.1") << k;
        // With base port 0 only the first port is chosen by the system and the others follow it:
        // if the first meter is at 40000, the gateways are at 40003 and 40004.
        EXPECT_EQ(sim.devices[k].port, sim.devices[0].port + k) << k;
    }

    std::vector<std::vector<std::string>> meterValues, plugValues;
    for (size_t k = 0; k < sim.devices.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string doc = fetchAt(sim.devices[k]);
        const bool meter = k < 3;
        const int count = meter ? 8 : 16;
        for (int i = 0; i < count; ++i)
            EXPECT_FALSE(GetTagValue(doc, "n" + std::to_string(i)).empty()) << i;
        EXPECT_FALSE(GetTagValue(doc, "fw").empty());
        (meter ? meterValues : plugValues).push_back(movingValues(doc, count));
    }
    // All three pairs are compared, because the first differing from the other two does not show
    // that those two differ from each other.
    EXPECT_NE(meterValues[0], meterValues[1]);
    EXPECT_NE(meterValues[0], meterValues[2]);
    EXPECT_NE(meterValues[1], meterValues[2]);
    EXPECT_NE(plugValues[0], plugValues[1]);

    // The values go on moving, each device's its own way.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Whole lists are compared, so one changed value among the eight is enough. That each sensor
    // moves is tested below without waiting.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NE(movingValues(fetchAt(sim.devices[k]), 8), meterValues[k]) << k;

    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DeviceSimulatorRun, EverySensorAndTheTogglingPlugsMoveOnEveryDevice)
{
    for (int index : { 0, 1, 2, 17, 999 }) {
        SCOPED_TRACE(index);
        // Over the slowest curve's longest period (the water tank's, an hour and a quarter).
        std::array<std::set<std::string>, 8> seen;
        // Steps of 37.3 s give 121 samples, from 0 to 4476 s. The time is an argument, so an hour
        // and more passes without sleeping. A set keeps each text once, so its size is the number
        // of different values.
        for (double t = 0; t < 4500; t += 37.3) {
            const std::string doc = sim::meterDocument(t, 0, index);
            for (int i = 0; i < 8; ++i)
                seen[static_cast<size_t>(i)].insert(GetTagValue(doc, "t" + std::to_string(i)));
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_GE(seen[static_cast<size_t>(i)].size(), 10u) << "sensor " << i;
        // Twelve samples one second apart must show exactly two texts for plug 5: with one it
        // never toggled, and a third would be no plug state.
        std::set<std::string> garden;
        for (double t = 0; t < 12; t += 1)
            garden.insert(GetTagValue(sim::rfDocument(t, 0, index), "t5"));
        EXPECT_EQ(garden.size(), 2u);
    }
}

TEST(DeviceSimulatorRun, EveryKthDeviceHasTheFault)
{
    SimulatorProcess sim({ "--meters", "5", "--gateways", "2", "--fault-every", "3", "404",
                             "--base", "127.0.0.1:0" },
        7);
    ASSERT_EQ(sim.devices.size(), 7u);
    for (size_t k = 0; k < sim.devices.size(); ++k) {
        SCOPED_TRACE(k);
        // The count starts at 1 and runs on from the meters to the gateways: k = 2 is the third
        // meter, and k = 5 is the first gateway.
        const bool faulty = (k + 1) % 3 == 0; // the third and the sixth
        try {
            fetchAt(sim.devices[k]);
            EXPECT_FALSE(faulty);
        } catch (const HttpStatusError& e) {
            EXPECT_TRUE(faulty);
            EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
        }
    }
}

TEST(DeviceSimulatorRun, HoldsOverAThousandDevicesAndTheirConnectionsInOneProcess)
{
    constexpr size_t kDevices = 1100;
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The test needs a socket for each device, 1100 in all, and the simulator a listening socket
    // and a connection for each, 2200. Asking for 4 * 1100 = 4400 leaves a margin, and a system
    // that allows less skips the test.
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 4 * kDevices)
        GTEST_SKIP() << "the hard limit of open files is " << files.rlim_max;
    // This test holds a connection to every device at once too.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // Started with the usual soft limit of 1024: the simulator raises its own.
    SimulatorProcess sim(
        { "--meters", "1000", "--gateways", "100", "--base", "127.0.0.1:0" }, kDevices, 1024);
    ASSERT_EQ(sim.devices.size(), kDevices);
    EXPECT_EQ(sim.devices.back().port, sim.devices.front().port + kDevices - 1);
    // The clients are kept so that every connection is open before the first request goes out. A
    // client local to the loop would close its connection each time round.
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (const Listening& d : sim.devices) {
        auto client = std::make_unique<HttpClient>();
        client->setHost(d.address);
        client->setPort(d.port);
        client->setPollDeadlineMs(4000);
        client->connect();
        clients.push_back(std::move(client));
    }
    size_t answered = 0;
    for (size_t k = 0; k < clients.size(); ++k) {
        const std::string doc = clients[k]->get("http://127.0.0.1/xml");
        // Adds 1 for a document that has the tag. s7 belongs to meters and n15 to gateways, so a
        // device that answers with the other kind's document is not counted.
        answered += !GetTagValue(doc, k < 1000 ? "s7" : "n15").empty();
    }
    EXPECT_EQ(answered, kDevices);
    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DeviceSimulatorRun, ABadRunExitsWithTheUsageAndHelpShowsIt)
{
    // Each of these must be refused before serving starts. With two meters, base port 65535 would
    // need port 65536 for the second; other rows lack the fault's name, mix --rf with --meters or
    // give a host name as the base.
    const std::vector<std::vector<std::string>> cases = {
        { "--meters", "many" },
        { "--meters", "-1" },
        { "--meters", "0", "--gateways", "0" },
        { "--meters", "2", "--fault-every", "0", "404" },
        { "--meters", "2", "--fault-every", "2", "bogus" },
        { "--meters", "2", "--fault-every", "2" },
        { "--meters", "2", "--rf", "127.0.0.2:0" },
        { "--meters", "2", "--base", "127.0.0.1:65535" },
        { "--meters", "2", "--base", "localhost:9000" },
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        // A simulator that starts serving instead of refusing does not end by itself, and shows up
        // here as -1 after the ten seconds.
        EXPECT_EQ(exitStatusOf(args), 2) << joined;
    }
    EXPECT_EQ(exitStatusOf({ "--help" }), 0);
}

TEST(DeviceSimulatorControl, ALineChangesRemovesOrAddsATagOfItsDeviceOnly)
{
    const std::string doc = "<response>\r\n<n0>Living room</n0><t0>21.5</t0>\r\n</response>\r\n";
    // A line names a label and an index, then a change: name=value sets a tag, -name removes it
    // and silent stops the answers. The \r of the second line must not become part of the tag's
    // name, and the unknown word in the last line changes nothing.
    const std::string control = "meter 0 n0=Caf\xE9 \"x\"\nmeter 0 -t0\r\nmeter 1 n0=other\n"
                                "gateway 0 silent\nmeter 0 fw=9.9\nmeter 0 bogus\n";
    const sim::DeviceControl c = sim::controlFor(control, "meter", 0);
    EXPECT_FALSE(c.silent);
    // n0 is replaced in place, t0 disappears, and fw, which the document lacks, is added before
    // the closing tag. The byte \xE9 and the quotes pass through unchanged.
    EXPECT_EQ(sim::withOverrides(doc, c.overrides),
        "<response>\r\n<n0>Caf\xE9 \"x\"</n0>\r\n<fw>9.9</fw>\r\n</response>\r\n");
    EXPECT_TRUE(sim::controlFor(control, "gateway", 0).silent);
    // The index is compared as a whole: device 10 must not pick up the line for "meter 1".
    EXPECT_TRUE(sim::controlFor(control, "meter", 10).overrides.empty());
}
