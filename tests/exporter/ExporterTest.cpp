// The endpoints without the HTTP server: what each request is answered, and how probes share
// their slots when devices are slow.
#include "exporter/Exporter.h"

#include "exporter/ExpositionSupport.h"
#include "exporter/Options.h"
#include "support/FakeDevice.h"
#include "support/Promtool.h"
#include "views/DeviceKinds.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>

using Then = FakeDevice::Reply::Then;

namespace {

using Params = std::map<std::string, std::string>;

// Makes a request without a server. A test that needs a scrape time-out, an arrival time or a
// client state sets it on the result.
ExporterRequest request(std::string path, Params params = {}, std::string method = "GET")
{
    // Shared, so that the lookup function owns the parameters and stays valid when the request is
    // copied or outlives this call.
    auto shared = std::make_shared<Params>(std::move(params));
    return { std::move(method), std::move(path),
        [shared](const std::string& name) -> std::optional<std::string> {
            auto it = shared->find(name);
            // An absent parameter gives no value while one set to "" gives the empty string, so
            // the two remain apart.
            return it == shared->end() ? std::nullopt : std::optional(it->second);
        },
        std::nullopt };
}

Params meterAt(uint16_t port)
{
    return { { "target", "127.0.0.1:" + std::to_string(port) }, { "device", "meter" } };
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(ExporterTest, EveryPathAndParameterHasItsAnswer)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>") });
    std::vector<std::string> logged;
    ExporterConfig config;
    config.allow = *AllowList::parse("127.0.0.0/8");
    config.log = [&](const std::string& line) { logged.push_back(line); };
    Exporter exporter(config);
    const std::string good = "127.0.0.1:" + std::to_string(device.port());

    // The rows cover both device kinds, each parameter left out in turn, targets that cannot be
    // parsed, unknown paths and methods other than GET and HEAD. "/probe/" is there because a
    // trailing slash makes it a different path.
    const struct {
        ExporterRequest req;
        int status;
        const char* body; // a part of it
        const char* contentType;
    } cases[] = {
        { request("/probe", meterAt(device.port())), 200, "quorix_probe_success 1",
            "text/plain; version=0.0.4; charset=utf-8" },
        { request("/probe", { { "target", good }, { "device", "gateway" } }), 200,
            "quorix_plug_on{plug=\"1\",name=\"Lamp\"} 1", "text/plain; version=0.0.4" },
        { request("/probe", meterAt(device.port()), "HEAD"), 200, "", "text/plain; version" },
        { request("/probe", { { "device", "meter" } }), 400, "'target' is missing", "text/plain" },
        { request("/probe", { { "target", good } }), 400, "'device' is missing", "text/plain" },
        { request("/probe", { { "target", "a b" }, { "device", "meter" } }), 400, "blank",
            "text/plain" },
        { request("/probe", { { "target", "192.168.1.2:99999" }, { "device", "meter" } }), 400,
            "port '99999'", "text/plain" },
        { request("/probe", { { "target", "192.168.1.2" }, { "device", "meter" } }), 403,
            "target address 192.168.1.2 is outside --allow 127.0.0.0/8", "text/plain" },
        { request("/metrics"), 200, "quorix_exporter_probes_total{device=\"meter\"",
            "text/plain; version=0.0.4" },
        { request("/"), 200, "<form action=\"/probe\"", "text/html" },
        { request("/-/healthy"), 200, "OK\n", "text/plain" },
        { request("/xml"), 404, "not found", "text/plain" },
        { request("/probe/"), 404, "not found", "text/plain" },
        { request("/probe", meterAt(device.port()), "POST"), 405, "not allowed", "text/plain" },
        { request("/metrics", {}, "DELETE"), 405, "not allowed", "text/plain" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.method + " " + c.req.path);
        const ExporterReply r = exporter.handle(c.req);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
        // Compared as a prefix, so a row may give the media type alone or its parameters too.
        EXPECT_EQ(r.contentType.rfind(c.contentType, 0), 0u) << r.contentType;
        if (r.status != 200) {
            // The first newline must also be the last character, which makes the body a single
            // line that ends in a newline.
            EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << "one line";
        }
        if (r.status == 405) {
            // A 405 has to name the methods that are allowed. decltype takes the type of the
            // header list from the reply itself.
            EXPECT_EQ(r.headers, (decltype(r.headers) { { "Allow", "GET, HEAD" } }));
        }
    }
    // Refused requests are answered but not logged, and the probes in the table succeed, so the
    // log must still be empty.
    EXPECT_TRUE(logged.empty());
}

TEST(ExporterTest, OwnMetricsCountProbesAndPrometheusReadsThem)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<t0>1</t0>") });
    ExporterConfig config;
    std::vector<std::string> logged;
    config.log = [&](const std::string& line) { logged.push_back(line); };
    config.probe.connectTimeoutMs = 300;
    Exporter exporter(config);
    // Nothing listens on this port, so the connect is refused, which the log line below shows as
    // error 10061.
    const uint16_t nowhere = unusedLoopbackPort();
    // Three probes that succeed and three that fail, in turn. They make the 3, 3 and 6 looked for
    // below.
    for (int i = 0; i < 3; ++i) {
        exporter.handle(request("/probe", meterAt(device.port())));
        exporter.handle(request("/probe", meterAt(nowhere)));
    }
    // These two are turned away before any device is contacted. Each must count under its own
    // rejection reason and add nothing to the probes, so the duration count stays at 6 and the
    // gateway's successes at 0.
    exporter.handle(request("/probe", { { "target", "8.8.8.8" }, { "device", "gateway" } }));
    exporter.handle(request("/probe", { { "target", "" }, { "device", "gateway" } }));

    const std::string text = exporter.handle(request("/metrics")).body;
    const auto samples = sortedSamples(text);
    // Compares the whole sample line, value included, so 3 cannot pass for 30.
    const auto has = [&](const std::string& line) {
        return std::find(samples.begin(), samples.end(), line) != samples.end();
    };
    EXPECT_TRUE(has("quorix_exporter_build_info{version=\"1.0\"} 1")) << text;
    EXPECT_TRUE(has("quorix_exporter_probes_total{device=\"meter\",result=\"success\"} 3"));
    EXPECT_TRUE(has("quorix_exporter_probes_total{device=\"meter\",result=\"failure\"} 3"));
    EXPECT_TRUE(has("quorix_exporter_probes_total{device=\"gateway\",result=\"success\"} 0"));
    EXPECT_TRUE(has("quorix_exporter_probe_duration_seconds_count 6"));
    EXPECT_TRUE(has("quorix_exporter_probe_duration_seconds_bucket{le=\"+Inf\"} 6"));
    EXPECT_TRUE(has("quorix_exporter_probes_in_flight 0"));
    EXPECT_TRUE(has("quorix_exporter_probe_requests_rejected_total{reason=\"forbidden\"} 1"));
    EXPECT_TRUE(has("quorix_exporter_probe_requests_rejected_total{reason=\"bad_request\"} 1"));
    // The names end in a blank, so a longer metric name does not match and what follows the prefix
    // is the number to convert.
    for (const char* name : { "process_cpu_seconds_total ", "process_resident_memory_bytes ",
             "process_open_fds ", "process_max_fds ", "process_start_time_seconds " }) {
        auto it = std::find_if(samples.begin(), samples.end(),
            [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        ASSERT_NE(it, samples.end()) << name;
        // A short test may not have used one clock tick of CPU yet.
        const double value = std::stod(it->substr(std::string(name).size()));
        if (std::string(name) == "process_cpu_seconds_total ") {
            EXPECT_GE(value, 0) << *it;
        } else {
            EXPECT_GT(value, 0) << *it;
        }
    }
    EXPECT_EQ(sampleWithoutFamily(text), "");
    EXPECT_EQ(promtoolProblems(text), "");
    // One line for the failing target, not one a probe.
    ASSERT_EQ(logged.size(), 1u);
    // The line must tell which target failed, with its port and device kind, and why. It must hold
    // no line break, so that one failure stays one line in the log.
    EXPECT_NE(logged[0].find("127.0.0.1:" + std::to_string(nowhere) + " meter"), std::string::npos);
    EXPECT_NE(logged[0].find("10061"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find('\n'), std::string::npos);
}

TEST(ExporterTest, SilentDevicesHoldTheirSlotsWithoutDelayingAGoodDevice)
{
    constexpr int kSilent = 3;
    constexpr int kDeadlineMs = 2000;
    FakeDevice good;
    good.setDefault({ FakeDevice::ok("<t0>1</t0>") });
    std::vector<std::unique_ptr<FakeDevice>> silent;
    ExporterConfig config;
    // One slot more than there are silent devices: with those held, exactly one is left for the
    // good device.
    config.maxProbes = kSilent + 1;
    config.probe.deadlineMs = kDeadlineMs;
    Exporter exporter(config);

    // Declared after the devices and the exporter, so it is destroyed first. The destructor of a
    // future from std::async waits for its task, so no task outlives what it uses.
    std::vector<std::future<ExporterReply>> held;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<FakeDevice>());
        silent.back()->setDefault({ "", Then::Stall });
        // The port is read here, on this thread, and captured by value. Reading silent.back()
        // inside the task could find a device added by a later round, or the vector in the middle
        // of growing.
        held.push_back(std::async(std::launch::async, [&, port = silent.back()->port()] {
            return exporter.handle(request("/probe", meterAt(port)));
        }));
    }
    // Once a device has its request, the probe for it holds a slot. Without this wait the good
    // probe could run before the slots are taken and prove nothing.
    for (auto& d : silent)
        ASSERT_TRUE(d->waitForRequests(1, 5000));

    const auto start = std::chrono::steady_clock::now();
    const ExporterReply r = exporter.handle(request("/probe", meterAt(good.port())));
    const double took = secondsSince(start);
    EXPECT_NE(r.body.find("quorix_probe_success 1"), std::string::npos);
    // Half the 2 s deadline, so 1 s. A probe that had to wait for a silent one to give up would
    // take nearer to 2 s.
    EXPECT_LT(took, kDeadlineMs / 1000.0 / 2);
    // Asked for while the silent probes are still waiting: the three are in flight, and the good
    // one has already given its slot back.
    EXPECT_NE(exporter.handle(request("/metrics")).body.find("quorix_exporter_probes_in_flight 3"),
        std::string::npos);
    // Each silent probe ends at its deadline and is reported as a failed probe, not as an error of
    // the exporter.
    for (auto& f : held)
        EXPECT_NE(f.get().body.find("quorix_probe_success 0"), std::string::npos);
}

TEST(ExporterTest, AProbeThatFindsNoFreeSlotIsAnswered503)
{
    FakeDevice silent;
    silent.setDefault({ "", Then::Stall });
    ExporterConfig config;
    config.maxProbes = 1;
    // Well below the 3 s deadline of the probe that holds the slot, so the second request gives up
    // long before the slot is free.
    config.slotWaitMs = 200;
    config.probe.deadlineMs = 3000;
    Exporter exporter(config);
    auto held = std::async(std::launch::async,
        [&] { return exporter.handle(request("/probe", meterAt(silent.port()))); });
    // Makes sure the single slot is taken before the second request asks for one.
    ASSERT_TRUE(silent.waitForRequests(1, 5000));

    const auto start = std::chrono::steady_clock::now();
    const ExporterReply busy = exporter.handle(request("/probe", meterAt(silent.port())));
    const double took = secondsSince(start);
    EXPECT_EQ(busy.status, 503);
    EXPECT_NE(busy.body.find("--max-probes"), std::string::npos);
    // The lower bound shows that the request did wait for a slot and was not refused at once; 0.15
    // s leaves room below the 200 ms. The upper bound lies under the 3 s after which the slot
    // would be freed.
    EXPECT_GE(took, 0.15);
    EXPECT_LT(took, 2.0);
    // The exporter's own endpoints never wait for a slot.
    EXPECT_EQ(exporter.handle(request("/metrics")).status, 200);
    EXPECT_NE(exporter.handle(request("/metrics"))
                  .body.find("quorix_exporter_probe_requests_rejected_total{reason=\"busy\"} 1"),
        std::string::npos);
    // A probe that fails is still answered with 200, as the failure is told by the metrics in the
    // body.
    EXPECT_EQ(held.get().status, 200);
}

// Walks the table of device kinds, so a kind added there is checked here without a change: its
// name must lead back to the kind, stand in the usage and the landing page, work in a probe and
// have its own counter.
TEST(ExporterTest, EveryDeviceKindIsParsedOfferedCountedAndWritten)
{
    FakeDevice device;
    // One answer for every kind: what the test looks for is the firmware, which does not depend on
    // how the other values are read.
    device.setDefault({ FakeDevice::ok("<n0>Lamp</n0><t0>1</t0><fw>7</fw>") });
    Exporter exporter(ExporterConfig {});
    const std::string usage = usageText("x");
    const std::string page = landingPage();
    for (const DeviceKindRow& kind : deviceKinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_STREQ(kind.name, deviceKindName(kind.kind));
        const auto parsed = parseProbeRequest("127.0.0.1", std::string(kind.name));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->device, kind.kind);
        EXPECT_NE(usage.find(kind.name), std::string::npos);
        EXPECT_NE(page.find(std::string("<option value=\"") + kind.name + "\">" + kind.title),
            std::string::npos);
        const ExporterReply r = exporter.handle(request("/probe",
            { { "target", "127.0.0.1:" + std::to_string(device.port()) },
                { "device", kind.name } }));
        EXPECT_NE(r.body.find("quorix_device_info{firmware=\"7\"} 1"), std::string::npos);
        // The exporter is shared by the rounds, but each kind is probed once, so its success count
        // is 1 when its turn comes.
        EXPECT_NE(exporter.handle(request("/metrics"))
                      .body.find(std::string("quorix_exporter_probes_total{device=\"") + kind.name
                          + "\",result=\"success\"} 1"),
            std::string::npos);
    }
}

TEST(ExporterTest, TheFailureLogForgetsTheTargetLoggedLongestAgo)
{
    // Finds no name, so each probe below fails at the lookup without any network traffic and is a
    // candidate for the log.
    struct NoNames : NameResolver {
        std::optional<in_addr> lookup(const std::string&) override { return std::nullopt; }
    };
    // The configuration holds a pointer to the resolver, so the object has to live as long as the
    // exporter does.
    static NoNames resolver;
    std::vector<std::string> logged;
    ExporterConfig config;
    config.probe.resolver = &resolver;
    config.failureLogTargets = 2;
    // Cut before the first colon, so the comparison rests on the target and not on the rest of the
    // message.
    config.log = [&](const std::string& line) { logged.push_back(line.substr(0, line.find(':'))); };
    Exporter exporter(config);
    const auto probe = [&](const char* host) {
        exporter.handle(request("/probe", { { "target", host }, { "device", "meter" } }));
    };
    // Logged in the order c, b, a: a pushes out c, the oldest, not a or b, the first by name.
    for (const char* host : { "c.lan", "b.lan", "a.lan", "b.lan", "a.lan", "c.lan" })
        probe(host);
    // With room for two targets, the second b and a are still remembered and add no line. c was
    // pushed out when a was logged, so its second failure is logged again: four lines from six
    // probes.
    EXPECT_EQ(logged,
        (std::vector<std::string> {
            "probe of c.lan", "probe of b.lan", "probe of a.lan", "probe of c.lan" }));
}

TEST(ExporterTest, TheWaitForASlotIsInsideTheScrapeDeadline)
{
    FakeDevice silent;
    silent.setDefault({ "", Then::Stall });
    ExporterConfig config;
    config.maxProbes = 1;
    // Longer than the probe's deadline and the scrape time-out, so this limit cannot be what ends
    // the wait below.
    config.slotWaitMs = 10000;
    config.probe.deadlineMs = 3000;
    Exporter exporter(config);
    auto held = std::async(std::launch::async,
        [&] { return exporter.handle(request("/probe", meterAt(silent.port()))); });
    ASSERT_TRUE(silent.waitForRequests(1, 5000));

    ExporterRequest late = request("/probe", meterAt(silent.port()));
    late.scrapeTimeout = "0.6";
    const auto start = std::chrono::steady_clock::now();
    // The bound below is under the 3 s after which the first probe frees its slot. A 503 within it
    // therefore comes from the scrape time-out.
    EXPECT_EQ(exporter.handle(late).status, 503);
    // 0.35 s: the header's 0.6 s less the margin, not the 10 s a slot may be waited for.
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(held.get().status, 200);
}

TEST(ExporterTest, AProbeThatWaitedPastItsScrapeTimeOutIsDroppedUnprobedAndCounted)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>") });
    ExporterConfig config;
    config.allow = *AllowList::parse("127.0.0.0/8");
    Exporter exporter(config);
    const struct {
        // The value as the scraper would send it, in seconds and as text.
        const char* scrapeTimeout;
        std::chrono::milliseconds waited;
        Delivery delivery;
    } cases[] = {
        // 0.5 s less the margin is 0.25 s: the probe would end after Prometheus has given up.
        { "0.5", std::chrono::milliseconds(400), Delivery::Close },
        { "0.5", std::chrono::milliseconds(0), Delivery::Send },
        { "10", std::chrono::milliseconds(400), Delivery::Send },
    };
    // Runs over the whole table because the exporter, and with it the counter, is shared: 1 after
    // the first row and still 1 after the other two.
    int dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scrapeTimeout) + " after " + std::to_string(c.waited.count()));
        ExporterRequest r = request("/probe", meterAt(device.port()));
        r.scrapeTimeout = c.scrapeTimeout;
        // Dating the arrival back stands for time spent waiting before the exporter took the
        // request up, without the test having to sleep.
        r.arrived = std::chrono::steady_clock::now() - c.waited;
        // The device is shared by the rows as well, so the difference is checked, not the total:
        // no request for a dropped probe and one for a probe that is sent.
        const int before = device.requestCount();
        const ExporterReply reply = exporter.handle(r);
        EXPECT_EQ(reply.delivery, c.delivery);
        dropped += c.delivery == Delivery::Close;
        EXPECT_EQ(device.requestCount() - before, c.delivery == Delivery::Close ? 0 : 1);
        EXPECT_NE(exporter.metrics().exposition(0).find(
                      "quorix_exporter_probe_requests_dropped_total{reason=\"expired\"} "
                      + std::to_string(dropped) + "\n"),
            std::string::npos);
    }
}

// The first probe holds the single slot while a second request arrives whose client has already
// hung up. The second must end without an answer and without costing the device a request.
TEST(ExporterTest, AProbeWhoseClientWentWhileItWaitedForASlotReachesNoDevice)
{
    FakeDevice slow;
    slow.setDefault({ FakeDevice::ok("<n0>Lamp</n0><t0>1</t0>"), Then::KeepOpen, 300 });
    ExporterConfig config;
    config.allow = *AllowList::parse("127.0.0.0/8");
    config.maxProbes = 1;
    Exporter exporter(config);
    auto held = std::async(std::launch::async,
        [&] { return exporter.handle(request("/probe", meterAt(slow.port()))); });
    ASSERT_TRUE(slow.waitForRequests(1, 5000));
    ExporterRequest gone = request("/probe", meterAt(slow.port()));
    // The exporter learns about the connection by calling this function, so a client that has gone
    // can be had without a socket.
    gone.client = [] { return Client::Gone; };
    EXPECT_EQ(exporter.handle(gone).delivery, Delivery::Close);
    EXPECT_EQ(held.get().status, 200);
    // Read after both requests have finished, so a late request from the second would be in the
    // count. The one counted is the first probe's.
    EXPECT_EQ(slow.requestCount(), 1);
    EXPECT_NE(exporter.metrics().exposition(0).find(
                  "quorix_exporter_probe_requests_dropped_total{reason=\"client_gone\"} 1\n"),
        std::string::npos);
}
