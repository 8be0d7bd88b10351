// The exporter as its users run it: its command line, its HTTP server on loopback and how it ends.
#include "exporter/LoopbackHttp.h"
#include "exporter/RunningExporter.h"
#include "support/FakeDevice.h"
#include "support/Promtool.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <zlib.h>

using Then = FakeDevice::Reply::Then;

namespace {

// Connection: close asks the server to end the connection after its answer, so the end of the
// stream marks the end of the answer.
std::string get(uint16_t port, const std::string& method, const std::string& path)
{
    return httpExchange(
        port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string bodyOf(const std::string& answer)
{
    // The first blank line ends the head. What follows is returned as it was sent, and an answer
    // without a blank line gives "".
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The gzip member inflated; "" when it is not one.
std::string gunzip(const std::string& data)
{
    z_stream z {};
    // 15 is the largest window; adding 16 makes zlib accept the gzip wrapper and nothing else, so
    // a bare zlib stream fails here.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return {};
    // Fixed room for the output: a member that inflates to more than 64 KiB does not reach
    // Z_STREAM_END and so comes back as "".
    std::string out(64 * 1024, '\0');
    // The cast is for zlib's non-const next_in; inflate reads the input and does not write to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    // Input left over after the member also counts as a failure, so a body with stray bytes behind
    // the gzip data does not pass.
    return rc == Z_STREAM_END && z.avail_in == 0 ? out : std::string();
}

} // namespace

TEST(ExporterProgramTest, CommandLineMistakesExitWithTheUsage)
{
    // Values are given both as a separate argument and after "=", since the two forms must be
    // refused alike. Port 70000 and prefix length 33 lie just outside what a port and an IPv4
    // prefix can be.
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
        { { "--threads", "0" }, 2, "--threads wants a number from 1 to 1024, not '0'" },
        { { "--threads" }, 2, "--threads needs a value" },
        { { "--max-connections=ten" }, 2, "--max-connections wants a number from 1" },
        { { "--max-connections", "0" }, 2, "--max-connections wants" },
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        // The program's path goes in front, as the first element of the child's argument list.
        args.insert(args.begin(), EXPORTER_PATH);
        ChildProcess p(args, dir.path() + "/out", dir.path() + "/err");
        // A program that accepted the mistake would start to serve and not end; the 5 s bound
        // turns that into a failure instead of a hang.
        ASSERT_EQ(p.exitCode(5000), c.status);
        EXPECT_NE((p.output() + p.errors()).find(c.says), std::string::npos)
            << p.output() << p.errors();
        // For a mistake the usage must be on stderr, whereas the text looked for above may be on
        // either stream.
        if (c.status == 2) {
            EXPECT_NE(p.errors().find("usage: "), std::string::npos);
        }
    }
}

TEST(ExporterProgramTest, ServesItsEndpointsOverHttp)
{
    FakeDevice device;
    // \xe9 is é in Windows-1252. The probe below must show it as UTF-8, and the device's index 0
    // as sensor "1".
    device.setDefault({ FakeDevice::ok("<n0>Caf\xe9</n0><t0>4.5</t0><fw>1</fw>") });
    TempDir dir;
    RunningExporter p(dir);
    ASSERT_NE(p.port, 0) << p.process.output();
    // The colon is percent-encoded, so the probe works only if the server decodes the query.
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
        // An answer to HEAD has the status and headers of a GET but must end at the blank line.
        if (std::string(c.method) == "HEAD") {
            EXPECT_EQ(bodyOf(answer), "");
        }
    }
}

TEST(ExporterProgramTest, CompressesTextAnswersForClientsThatAskForGzip)
{
    FakeDevice device;
    std::string names;
    // Builds a name and a temperature for indexes 0 to 7. Index 7 gives "Sensor 7" at 27.5, which
    // is the line for sensor "8" looked for below.
    for (int i = 0; i < 8; ++i)
        names += "<n" + std::to_string(i) + ">Sensor " + std::to_string(i) + "</n"
            + std::to_string(i) + "><t" + std::to_string(i) + ">2" + std::to_string(i) + ".5</t"
            + std::to_string(i) + ">";
    device.setDefault({ FakeDevice::ok(names + "<fw>1</fw>") });
    TempDir dir;
    RunningExporter p(dir);
    ASSERT_NE(p.port, 0) << p.process.output();
    const std::string probe
        = "/probe?target=127.0.0.1%3A" + std::to_string(device.port()) + "&device=meter";
    // gzip;q=0 refuses gzip outright and br offers a coding other than gzip, so those two rows
    // want plain text. x-gzip is the old name of gzip and counts as it.
    const struct {
        std::string path;
        const char* acceptEncoding;
        bool gzip;
        const char* line; // in the body
    } cases[] = {
        { probe, "gzip", true,
            "quorix_sensor_value{sensor=\"8\",name=\"Sensor 7\",type=\"\"} 27.5\n" },
        { probe, "deflate, gzip;q=0.5", true, "quorix_probe_success 1\n" },
        { probe, "gzip;q=0", false, "quorix_probe_success 1\n" },
        { probe, "br", false, "quorix_probe_success 1\n" },
        { "/metrics", "x-gzip", true, "quorix_exporter_probes_total" },
        { "/", "gzip", true, "<h1>Quorix 4600 exporter</h1>" },
    };
    for (const auto& c : cases) {
        const std::string answer = httpExchange(p.port,
            "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + c.acceptEncoding
                + "\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << c.path << ": " << answer;
        const bool compressed = answer.find("Content-Encoding: gzip\r\n") != std::string::npos;
        EXPECT_EQ(compressed, c.gzip) << c.path << " with " << c.acceptEncoding;
        // The body is unpacked according to the header the server sent. If the header promises
        // gzip and the data is not, gunzip gives "" and the search for the line fails.
        const std::string body = compressed ? gunzip(bodyOf(answer)) : bodyOf(answer);
        EXPECT_NE(body.find(c.line), std::string::npos)
            << c.path << " with " << c.acceptEncoding << ": " << body;
    }
}

TEST(ExporterProgramTest, SigtermEndsItWithinASecondEvenWithAProbeWaiting)
{
    FakeDevice silent;
    // One device serves both rounds, so its count of requests runs on from the first signal to the
    // second.
    silent.setDefault({ "", Then::Stall });
    TempDir dir;
    for (int sig : { SIGTERM, SIGINT }) {
        RunningExporter p(dir);
        ASSERT_NE(p.port, 0) << p.process.output();
        // The request blocks for as long as the device is silent, hence a thread of its own. What
        // it gets back does not matter.
        std::thread waiting([&] {
            get(p.port, "GET",
                "/probe?target=127.0.0.1:" + std::to_string(silent.port()) + "&device=meter");
        });
        // The signal must not go out before the probe has reached the device, or the exporter
        // would be stopped while idle. The second round waits for request 2 because the first
        // round's is still counted.
        ASSERT_TRUE(silent.waitForRequests(sig == SIGTERM ? 1 : 2, 5000));
        const auto start = std::chrono::steady_clock::now();
        ::kill(p.process.pid(), sig);
        // Waits longer than the 1.5 s allowed, so a slow end is measured below, and no end at all
        // leaves code without a value.
        const std::optional<int> code = p.process.exitCode(3000);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Joined after the process has ended, since its end closes the connection the thread is
        // reading from.
        waiting.join();
        EXPECT_EQ(code, 0); // ended by itself, not by the signal
        EXPECT_LT(took, 1.0 + 0.5); // the bound, and slack for a loaded machine
    }
}
