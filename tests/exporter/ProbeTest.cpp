// Probes against scripted devices on loopback: the request the device sees, the failures a
// device can cause, the deadline, and an address that the allow list keeps out.
#include "exporter/Probe.h"

#include "device/HttpClient.h"
#include "exporter/Exporter.h"
#include "exporter/ExpositionSupport.h"
#include "exporter/ProbeMetrics.h"
#include "support/FakeDevice.h"
#include "support/Promtool.h"
#include "support/SilentResolver.h"
#include "text/Win1252.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>

using Then = FakeDevice::Reply::Then;

namespace {

// Short enough that the rows which run into the deadline cost little time, and used for connecting
// as well as for the whole probe.
constexpr int kShortDeadlineMs = 300;
// Generous: a loaded machine under a sanitizer is slow, but not seconds slow.
constexpr double kSlackSeconds = 1.5;

// Also compared byte for byte with the document that a probe hands back.
const std::string kMeterDoc = "<n0>Room</n0><t0>21.5</t0><fw>1.0</fw>";

// Stands in for name lookup, so tests need no DNS: names maps a host to a dotted address, and a
// host that isn't in it fails to resolve. The counter shows how often a probe asked.
class MapResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string& name) override
    {
        // Counted before the search, so a failed lookup is included.
        ++lookups;
        auto it = names.find(name);
        if (it == names.end())
            return std::nullopt;
        in_addr a {};
        inet_pton(AF_INET, it->second.c_str(), &a);
        return a;
    }
    std::map<std::string, std::string> names;
    int lookups = 0;
};

// A literal address as host, so these probes don't depend on a test resolver.
ProbeTarget loopbackTarget(uint16_t port, DeviceKind device = DeviceKind::Meter)
{
    return ProbeTarget { "127.0.0.1", port, device };
}

// Both limits are lowered together; with only the deadline changed, the connect timeout would keep
// its own default.
PollSettings shortSettings()
{
    PollSettings s;
    s.deadlineMs = kShortDeadlineMs;
    s.connectTimeoutMs = kShortDeadlineMs;
    return s;
}

// Parsed once and kept for the rest of the run, so table rows may hold the returned reference.
const AllowList& defaultAllow()
{
    static const AllowList list = *AllowList::parse(AllowList::kDefault);
    return list;
}

// The steady clock can't jump when the system time is set, which the bounds on elapsed time rely
// on.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A probe has to put the same bytes on the wire as the window's own client. The name goes through
// the test resolver to loopback, while the request must still be the one made for the name.
TEST(ProbeTest, TheDeviceSeesTheWindowsRequest)
{
    FakeDevice device;
    device.enqueue(FakeDevice::ok(kMeterDoc));
    MapResolver resolver;
    resolver.names["meter.lan"] = "127.0.0.1";
    PollSettings settings;
    // Only a pointer is stored, so the resolver has to live until the probe has returned.
    settings.resolver = &resolver;
    // std::get throws if the variant holds a ForbiddenTarget, so a probe that was kept out can't
    // pass unnoticed.
    const PollOutcome r = std::get<PollOutcome>(
        runProbe({ "meter.lan", device.port(), DeviceKind::Meter }, defaultAllow(), settings));
    ASSERT_TRUE(r.document()) << r.failure()->message;
    EXPECT_EQ(r.document()->document, kMeterDoc);

    // Builds the reference text alone. It isn't told the fake device's port, so the two can match
    // only if that port doesn't appear in the request.
    HttpClient window;
    window.setHost("meter.lan");
    // An ASSERT, since the next line indexes the first request.
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0], window.requestFor("/xml"));
    // The name is looked up once, and the address checked is the one connected to.
    EXPECT_EQ(resolver.lookups, 1);
}

// Every way to fail goes through the same checks: the message, the time taken, and the four
// samples that Prometheus gets in place of device data.
TEST(ProbeTest, FailuresAreReportedWithTheProgramsMessageWithinTheDeadline)
{
    // An empty message means that some text must be there but its wording is left open. The reason
    // is the label expected in the metrics.
    struct Row {
        const char* name;
        std::optional<FakeDevice::Reply> reply; // none: nothing listens
        std::string message;
        const char* reason;
        int status;
    };
    const std::string longReason(16000, 'x');
    // The oversized device only announces its length and then closes, so too_large has to come
    // from the header and not from counting bytes. In the framing row a chunk of 5 bytes is
    // followed by XX where the line end belongs.
    const Row rows[] = {
        { "refused", std::nullopt, "Socket-Fehler # 10061\r\nVerbindung abgelehnt.", "refused", 0 },
        { "silent past the deadline", FakeDevice::Reply { "", Then::Stall },
            "Zeitüberschreitung beim Lesen", "timeout", 0 },
        { "404", FakeDevice::Reply { "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" },
            "HTTP/1.1 404 Not Found", "http_status", 404 },
        { "a 16 KB status line",
            FakeDevice::Reply { "HTTP/1.1 500 " + longReason + "\r\nContent-Length: 0\r\n\r\n" },
            "HTTP/1.1 500 " + longReason, "http_status", 500 },
        { "over the body cap",
            FakeDevice::Reply {
                "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", Then::Close },
            "The device sent more than 1 MiB", "too_large", 0 },
        { "framing broken",
            FakeDevice::Reply { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nabcdeXX\r\n0\r\n\r\n",
                Then::Close },
            "", "framing", 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FakeDevice> device;
        // Stays in use only for the refused row; the others replace it with the port of their own
        // device.
        uint16_t port = unusedLoopbackPort();
        if (row.reply) {
            device = std::make_unique<FakeDevice>();
            device->setDefault(*row.reply);
            port = device->port();
        }
        const auto start = std::chrono::steady_clock::now();
        const PollOutcome r = std::get<PollOutcome>(
            runProbe(loopbackTarget(port), defaultAllow(), shortSettings()));
        const double took = secondsSince(start);
        ASSERT_FALSE(r.document());
        if (!row.message.empty()) {
            // Messages are held in Windows-1252 and the table is UTF-8, so they are converted
            // before comparing; otherwise the ü in the timeout text would differ.
            EXPECT_EQ(cp1252::toUtf8(r.failure()->message), row.message);
        } else {
            EXPECT_FALSE(r.failure()->message.empty());
        }
        // Upper bound 0.3 + 1.5 = 1.8 s, for every row and not just the stalling one.
        EXPECT_LE(took, kShortDeadlineMs / 1000.0 + kSlackSeconds);
        // The outcome's own measurement lies inside the one taken around the call, so it can't be
        // larger.
        EXPECT_LE(r.durationSeconds, took);

        const std::string text = probeExposition(r);
        const auto samples = sortedSamples(text);
        // Exactly four, and checked before indexing. Sorted by name they are duration, failure
        // info, status code and success, which fixes the positions used below.
        ASSERT_EQ(samples.size(), 4u) << text;
        // rfind with position 0 is a prefix test; the duration itself differs from run to run.
        EXPECT_EQ(samples[0].rfind("quorix_probe_duration_seconds ", 0), 0u);
        EXPECT_EQ(
            samples[1], std::string("quorix_probe_failure_info{reason=\"") + row.reason + "\"} 1");
        EXPECT_EQ(samples[2], "quorix_probe_http_status_code " + std::to_string(row.status));
        EXPECT_EQ(samples[3], "quorix_probe_success 0");
        EXPECT_EQ(promtoolProblems(text), "");
    }
}

// What counts is the address a name resolves to, not the name. Both a literal address and a
// resolved one are checked before any connection, and the refusal reports the address found.
TEST(ProbeTest, AnAddressOutsideTheAllowListIsNeverConnectedTo)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok(kMeterDoc) });
    MapResolver resolver;
    resolver.names["evil.lan"] = "8.8.8.8";
    resolver.names["meter.lan"] = "127.0.0.1";
    PollSettings settings = shortSettings();
    settings.resolver = &resolver;
    const auto only10 = *AllowList::parse("10.0.0.0/8");

    const struct {
        const char* host;
        const AllowList& allow;
        const char* forbidden; // nullptr when the probe goes out
    } cases[] = {
        { "evil.lan", defaultAllow(), "8.8.8.8" }, { "meter.lan", defaultAllow(), nullptr },
        { "127.0.0.1", only10, "127.0.0.1" }, { "localhost", only10, "127.0.0.1" },
        { "0127.0.0.1", defaultAllow(), nullptr }, // decimal, as the window reads it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // One device serves all rows, so a row compares with the count before it instead of with
        // zero.
        const int before = device.requestCount();
        const ProbeResult r
            = runProbe({ c.host, device.port(), DeviceKind::Meter }, c.allow, settings);
        const auto* forbidden = std::get_if<ForbiddenTarget>(&r);
        if (c.forbidden) {
            ASSERT_TRUE(forbidden);
            EXPECT_EQ(addressText(forbidden->address), c.forbidden);
            EXPECT_EQ(device.requestCount(), before);
        } else {
            EXPECT_FALSE(forbidden);
            // Shows that the allowed rows really reach the device, so that an unchanged count in
            // the forbidden rows means something.
            EXPECT_TRUE(std::get<PollOutcome>(r).succeeded());
        }
    }
    // A name that does not resolve is a failed probe, not a refused request.
    const ProbeResult r
        = runProbe({ "nowhere.lan", 80, DeviceKind::Meter }, defaultAllow(), settings);
    EXPECT_FALSE(std::holds_alternative<ForbiddenTarget>(r));
    const std::string error = std::get<PollOutcome>(r).failure()->message;
    EXPECT_NE(error.find("11001"), std::string::npos) << error;
}

// Goes through the exporter's own handler, so the header text has to find its way into the probe's
// deadline: 600 ms less the 250 ms margin leaves 350 ms.
TEST(ProbeTest, TheScrapeTimeoutHeaderEndsAProbeBeforePrometheusGivesUp)
{
    FakeDevice device;
    device.setDefault({ "", Then::Stall });
    ExporterConfig config;
    Exporter exporter(config);
    const std::string target = "127.0.0.1:" + std::to_string(device.port());
    // The lambda answers "meter" for every name except target, which serves the device parameter.
    // It captures target by reference, so the string must outlive the request.
    ExporterRequest req { "GET", "/probe",
        [&](const std::string& name) -> std::optional<std::string> {
            return name == "target" ? std::optional(target) : std::optional<std::string>("meter");
        },
        "0.6" };
    const auto start = std::chrono::steady_clock::now();
    const ExporterReply reply = exporter.handle(req);
    const double took = secondsSince(start);
    // A failed probe is still a 200 answer; the failure is told by the success sample in the body.
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("quorix_probe_success 0"), std::string::npos);
    // The lower bound proves that the probe waited for the stalled device and didn't fail early
    // for another reason.
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 0.6 + kSlackSeconds);
    EXPECT_LT(took, 3.0); // well before the window's own 4 s
}

// If the device's words reached a label, each new wording would open a new time series in
// Prometheus. A hundred different status lines must therefore leave the same four series.
TEST(ProbeTest, ADeviceChangingItsStatusLineKeepsOneFailureSeries)
{
    FakeDevice device;
    ExporterConfig config;
    Exporter exporter(config);
    const std::string target = "127.0.0.1:" + std::to_string(device.port());
    const auto param = [&](const std::string& name) -> std::optional<std::string> {
        return name == "target" ? std::optional(target) : std::optional<std::string>("meter");
    };
    std::set<std::string> series;
    for (int i = 0; i < 100; ++i) {
        // Number and length both change with each round; the last line carries 9900 letters.
        device.enqueue({ "HTTP/1.1 500 Fehler " + std::to_string(i) + " "
            + std::string(i * 100, 'z') + "\r\nContent-Length: 0\r\n\r\n" });
        const std::string body = exporter.handle({ "GET", "/probe", param, std::nullopt }).body;
        // Cuts the value off at the last blank and keeps name and labels, which identify a series.
        // Without this, each new duration would look like another series.
        for (const std::string& sample : sortedSamples(body))
            series.insert(sample.substr(0, sample.rfind(' ')));
    }
    EXPECT_EQ(series,
        (std::set<std::string> { "quorix_probe_duration_seconds",
            "quorix_probe_failure_info{reason=\"http_status\"}", "quorix_probe_http_status_code",
            "quorix_probe_success" }));
}

// The device's full wording, kept out of the metrics, has to be found here, as UTF-8 and with its
// quotes unescaped.
TEST(ProbeTest, DebugShowsTheProbesLogWithTheWholeMessage)
{
    FakeDevice device;
    device.setDefault(
        { "HTTP/1.1 503 Ausgelastet \"bitte sp\xe4ter\"\r\nContent-Length: 0\r\n\r\n" });
    Exporter exporter(ExporterConfig {});
    const std::string target = "127.0.0.1:" + std::to_string(device.port());
    // With debug set to true the reply turns into plain text: first the log, then the metrics
    // under a heading of their own.
    const auto param = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "target")
            return target;
        if (name == "debug")
            return std::string("true");
        return std::string("meter");
    };
    const ExporterReply r = exporter.handle({ "GET", "/probe", param, std::nullopt });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body.rfind("Logs for the probe:\n", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("address 127.0.0.1\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("failed (http_status): HTTP/1.1 503 Ausgelastet \"bitte später\"\n"),
        std::string::npos)
        << r.body;
    // The position is kept so that the next search starts at the heading; a match in the log part
    // can't satisfy it.
    const size_t metrics = r.body.find("\nMetrics that would have been returned:\n");
    ASSERT_NE(metrics, std::string::npos);
    EXPECT_NE(r.body.find("quorix_probe_http_status_code 503\n", metrics), std::string::npos);
}

// The deadline has to cover name lookup as well. The lookup blocks, so the probe must give up on
// it and return while it is still pending.
TEST(ProbeTest, AResolverThatNeverAnswersEndsTheProbeInsideItsDeadline)
{
    static SilentResolver resolver; // outlives the lookups given up on
    PollSettings settings = shortSettings();
    settings.resolver = &resolver;
    const auto start = std::chrono::steady_clock::now();
    const ProbeResult r
        = runProbe({ "meter.lan", 80, DeviceKind::Meter }, defaultAllow(), settings);
    const double took = secondsSince(start);
    const PollOutcome& outcome = std::get<PollOutcome>(r);
    ASSERT_TRUE(outcome.failure());
    // Running out of time during lookup counts as a host that wasn't found, with the reason label
    // dns, and not as a timeout.
    EXPECT_EQ(outcome.failure()->kind, ErrorKind::HostNotFound);
    // At least 0.27 s, which leaves a tenth for timer inaccuracy: the probe must use its time and
    // not fail at once.
    EXPECT_GE(took, kShortDeadlineMs / 1000.0 * 0.9);
    EXPECT_LE(took, kShortDeadlineMs / 1000.0 + kSlackSeconds);
    EXPECT_NE(probeExposition(outcome).find("quorix_probe_failure_info{reason=\"dns\"} 1"),
        std::string::npos);
    // Comes after all measurements, so the resolver stays silent for the whole probe.
    resolver.release();
}
