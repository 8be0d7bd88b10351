/*
 * Feeds made-up poll results into DeviceOutcomes and checks what reaches the hub, what is logged
 * and when. The usual path is an outcome passed to succeeded or failed, which puts messages into a
 * RetainedStore, then a flush of that store into a Flushed, whose topics and payloads are
 * compared. Times are passed in from a fixed start, so a gap of 60 seconds costs no waiting.
 * States are held back while their device's configs are unacknowledged, and no broker answers
 * here: a test either leaves the discovery prefix empty, so that no configs are made, or calls
 * forgetPendingConfigs before the flush that must send states.
 */
#include "mqtt/DeviceOutcomes.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = DeviceOutcomes::Clock;
using std::chrono::seconds;

// A fixed start instead of the real clock: the tests add seconds to it and get the same result on
// each run.
const Clock::time_point t0 = Clock::time_point {} + seconds(1000);

// The baseline meter with one fully described sensor. Tests that need a sensor without a unit use
// another index or clear this one.
DeviceConfig meter()
{
    DeviceConfig d;
    d.kind = DeviceKind::Meter;
    d.id = "m";
    d.host = "10.0.0.5";
    d.port = 8080;
    d.name = "M";
    // A unit, so that no unit hint joins the lines these tests count.
    d.sensors[0].unit = "\xC2\xB0"
                        "C";
    // The unit above is split into two literals because a hex escape takes in all hex digits that
    // follow it, and C is one: written together, the escape would run on into the letter.
    d.sensors[0].deviceClass = "temperature";
    return d;
}

// Gives both clocks for one moment. The wall clock moves by the same amount as the steady one, so
// a poll five seconds after t0 also gets a wall time five seconds later. The base of 57 times 365
// days past the epoch falls in December 2026, a plausible date for a timestamp payload.
DeviceOutcomes::PollTimes at(Clock::time_point now, double durationSeconds = 0.25)
{
    return { now, WallClock::time_point {} + (now - t0) + std::chrono::hours(24 * 365 * 57),
        durationSeconds };
}

// The reading is filled in by hand, not parsed from the text, and only the first sensor has a
// value. Between two calls just that sensor's name can differ, which lets a test tie new configs
// to the name alone.
PolledDocument document(const std::string& firstSensorName)
{
    SensorTableReading r;
    r.sensors[0].name = firstSensorName;
    r.sensors[0].value = "21.5";
    r.firmware = "1.0";
    return { "<xml/>", r };
}

// What each flush sends, by topic.
struct Flushed {
    std::vector<std::pair<std::string, std::string>> sent;
    int nextMid = 1;
    // The function returned keeps a pointer to this object, so the Flushed must stay in place and
    // outlive the flush. Ids start at 1 and rise by one for each message.
    RetainedStore::Publish publisher()
    {
        return [this](const std::string& t, const std::string& p, int) -> Result<int> {
            sent.push_back({ t, p });
            return nextMid++;
        };
    }
    // Keeps duplicates and their order, so comparing with a one-element vector proves that the
    // topic was sent exactly once, not merely that the payload turned up.
    std::vector<std::string> payloadsOf(const std::string& topic) const
    {
        std::vector<std::string> out;
        for (const auto& [t, p] : sent)
            if (t == topic)
                out.push_back(p);
        return out;
    }
    // Configs are told from states by the ending of their topic.
    size_t configs() const
    {
        size_t n = 0;
        for (const auto& s : sent)
            n += s.first.ends_with("/config") ? 1 : 0;
        return n;
    }
};

TEST(DeviceOutcomes, ARunOfFailuresTakesTheDeviceOfflineAndItsFailuresAreLoggedOnceAGap)
{
    // The steps share one DeviceOutcomes, so each builds on those before it. Two failures in a row
    // take the device offline, and failures are logged at most once in 60 seconds. The good polls
    // at 2 and 3 restart the run, so the failure at 4 is the first of a new one and leaves the
    // device online. The failure at 61 is the second of that run and comes 61 seconds after the
    // failure logged at 0, so it both publishes and logs.
    const struct {
        int atSeconds;
        bool answers;
        const char* availability; // published by this outcome, if anything
        bool logged;
    } steps[] = {
        { 0, false, nullptr, true },
        { 1, false, "offline", false }, // the second in a row; within the gap
        { 2, true, "online", true }, // answers again
        { 3, true, nullptr, false },
        { 4, false, nullptr, false }, // within the gap of the first failure
        { 61, false, "offline", true },
        { 62, true, "online", true },
    };
    std::vector<std::string> lines;
    // No discovery prefix: no configs for the states to wait for.
    DeviceOutcomes outcomes({ meter() }, { "q", "", "1" }, { 2, seconds(60) },
        [&](const std::string& l) { lines.push_back(l); });
    RetainedStore store;
    // The window's German message; the log takes the English description.
    const PollFailure failure { ErrorKind::TimedOut, "keine Antwort", 0,
        "no answer\r\nin time: \xB0" };
    for (const auto& s : steps) {
        // The count before the step, so that the check below sees only the lines this step adds.
        const size_t logged = lines.size();
        // A new Flushed for each step: an empty availability then means that this outcome sent
        // none, whatever earlier steps did.
        Flushed flushed;
        if (s.answers)
            outcomes.succeeded(0, document("T"), at(t0 + seconds(s.atSeconds)), store);
        else
            outcomes.failed(0, failure, at(t0 + seconds(s.atSeconds)), store);
        store.flush(t0 + seconds(s.atSeconds), flushed.publisher());
        const std::vector<std::string> availability = flushed.payloadsOf("q/m/availability");
        if (s.availability)
            EXPECT_EQ(availability, std::vector<std::string> { s.availability }) << s.atSeconds;
        else
            EXPECT_TRUE(availability.empty()) << s.atSeconds;
        EXPECT_EQ(lines.size(), logged + (s.logged ? 1 : 0)) << s.atSeconds;
    }
    // The lines are those of seconds 0, 2, 61 and 62. This check must end the test when it fails,
    // as the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    // The log line stays on one line and is valid UTF-8: the carriage return and line feed in the
    // description become one space, and the lone byte B0 becomes the two bytes C2 B0.
    EXPECT_EQ(lines[0],
        std::string("device m (10.0.0.5:8080): ") + errorKindName(ErrorKind::TimedOut)
            + ": no answer in time: \xC2\xB0");
    EXPECT_EQ(lines[1], "device m (10.0.0.5:8080) answers again");
}

TEST(DeviceOutcomes, ConfigsAreMadeAgainOnlyWhenWhatTheySayCanHaveChanged)
{
    // The name is the only thing that differs between these polls. The first poll makes the
    // configs, the same name again makes none, and the new name makes them once more.
    const struct {
        const char* sensorName;
        bool configsAgain;
    } polls[] = {
        { "T", true },
        { "T", false },
        { "Temperature", true },
        { "Temperature", false },
    };
    DeviceOutcomes outcomes({ meter() }, { "q", "ha", "1" }, {}, [](const std::string&) {});
    RetainedStore store;
    for (const auto& p : polls) {
        Flushed flushed;
        outcomes.succeeded(0, document(p.sensorName), at(t0), store);
        // Nothing acknowledges the configs here, so the store is told to stop waiting for them, as
        // after a new connection.
        store.forgetPendingConfigs();
        store.flush(t0, flushed.publisher());
        EXPECT_EQ(flushed.configs() > 0, p.configsAgain) << p.sensorName;
    }
    // Entities are numbered from 1 while the reading's array starts at 0: entity 1 is sensors[0],
    // the one with a value, and entity 2 had none.
    EXPECT_TRUE(hasSensorEntity(outcomes.entities(0), 1));
    EXPECT_FALSE(hasSensorEntity(outcomes.entities(0), 2));
}

// Id and host differ from the meter's, so both devices can share one DeviceOutcomes without their
// topics meeting. The port keeps its default.
DeviceConfig gateway()
{
    DeviceConfig d;
    d.kind = DeviceKind::Gateway;
    d.id = "g";
    d.host = "10.0.0.6";
    d.name = "G";
    return d;
}

// A meter's document as a device serves it: sensor columns with texts.
const char* const kMeterDocument
    = "<n0>Living room</n0><t0>21.5</t0><min0>20</min0><max0>23</max0><h0>24</h0><l0>18</l0>"
      "<s0>T</s0><n1>Outside</n1><t1>3</t1><s1>T</s1><fw>1.0</fw>";
// Only names, states and the firmware, without the min, max, h, l and s tags of the meter's
// document. The tests tell the two kinds apart by such differences.
const char* const kGatewayDocument
    = "<n0>Lamp</n0><t0>1</t0><n8>Fan</n8><t8>0</t8><n15>Spare</n15><t15>1</t15><fw>1.04</fw>";

// Reads the text as the given kind, whichever kind it was written for. Passing a kind that does
// not fit the text is how the tests below get a document of the wrong kind.
PolledDocument polled(DeviceKind kind, const char* document)
{
    return { document, readDevice(kind, document) };
}

// Each device comes into the hub as its first poll starts, once, waiting and offline: the
// devices' diagnostics spread over the first interval as their polls do.
TEST(DeviceOutcomes, EachDeviceIsInTheHubOnceFromItsFirstPollWaitingAndOffline)
{
    DeviceOutcomes outcomes(
        { meter(), gateway() }, { "q", "ha", "1" }, {}, [](const std::string&) {});
    RetainedStore store;
    // Each device is introduced twice in a row. The second time must send nothing, so a caller may
    // introduce a device on each poll without flooding the hub.
    const struct {
        size_t introduced;
        std::vector<const char*> inTheHub; // the devices whose diagnostics this step sends
    } steps[] = { { 0, { "m" } }, { 0, {} }, { 1, { "g" } }, { 1, {} } };
    int step = 0;
    for (const auto& s : steps) {
        ++step;
        outcomes.introduce(s.introduced, store);
        Flushed flushed;
        store.flush(t0, flushed.publisher()); // the configs first; the states wait for them
        // Without this the second flush, at the same instant as the first, would still hold the
        // states back for configs nobody acknowledged.
        store.forgetPendingConfigs();
        store.flush(t0, flushed.publisher());
        // Four configs a device: status, last_failure, last_poll and poll_duration. The clock's is
        // not among them yet.
        EXPECT_EQ(flushed.configs(), 4 * s.inTheHub.size()) << step;
        // The ten messages are the four configs and six states: status, its attributes,
        // last_failure, last_poll, poll_duration and availability. An empty step expects 0 of
        // both, so a stray message for the other device would show up here too.
        EXPECT_EQ(flushed.sent.size(), 10 * s.inTheHub.size()) << step;
        for (const char* id : s.inTheHub) {
            const std::string base = std::string("q/") + id + "/";
            EXPECT_EQ(flushed.payloadsOf(base + "status"), std::vector<std::string> { "waiting" });
            EXPECT_EQ(
                flushed.payloadsOf(base + "availability"), std::vector<std::string> { "offline" });
            EXPECT_EQ(
                flushed.payloadsOf(base + "last_failure"), std::vector<std::string> { "None" });
            EXPECT_EQ(flushed.payloadsOf(base + "last_poll"), std::vector<std::string> { "None" });
            // The clock is one of the device's values: it comes with them.
            EXPECT_TRUE(
                flushed.payloadsOf(std::string("ha/sensor/q_") + id + "/clock/config").empty());
            for (const char* object : { "status", "last_failure", "last_poll", "poll_duration" })
                EXPECT_EQ(
                    flushed.payloadsOf(std::string("ha/sensor/q_") + id + "/" + object + "/config")
                        .size(),
                    1u)
                    << id << " " << object;
        }
    }
}

// A device whose first poll fails is in the hub with its configs, the failure and why.
TEST(DeviceOutcomes, ADeviceWhoseFirstPollFailsIsInTheHubWithItsStatus)
{
    DeviceOutcomes outcomes({ meter() }, { "q", "ha", "1" }, {}, [](const std::string&) {});
    RetainedStore store;
    // Introduced and failed before the first flush. The store keeps one entry a topic, so the
    // waiting status is replaced while still queued and the hub sees only the failing one.
    outcomes.introduce(0, store);
    outcomes.failed(0, { ErrorKind::Refused, "connection refused", 0, {} }, at(t0), store);
    Flushed flushed;
    store.flush(t0, flushed.publisher());
    store.forgetPendingConfigs();
    store.flush(t0, flushed.publisher());
    EXPECT_EQ(flushed.configs(), 4u);
    EXPECT_EQ(flushed.payloadsOf("q/m/status"), std::vector<std::string> { "failing" });
    EXPECT_EQ(flushed.payloadsOf("q/m/last_failure"), std::vector<std::string> { "refused" });
    // This comes from the introduction: the device starts offline and no good poll has changed
    // that.
    EXPECT_EQ(flushed.payloadsOf("q/m/availability"), std::vector<std::string> { "offline" });
    // Only a part of the text is compared. at(0) throws if no attributes were sent, which fails
    // the test instead of reading past an empty vector.
    EXPECT_NE(flushed.payloadsOf("q/m/status/attributes").at(0).find("refused"), std::string::npos);
}

// What each outcome makes of the status, the last failure's reason and the availability.
TEST(DeviceOutcomes, TheStatusSaysWhatTheLastPollsDidAndWhy)
{
    enum Poll { Answers, Fails, WrongKind };
    // Reads from top to bottom as the history of one gateway, with two failures in a row needed
    // for offline. Last_failure goes once, in the first step: later failures have the same reason,
    // and a good poll does not clear it. The single failure in the fourth step changes the status
    // but not the availability, as the good poll before it ended the earlier run.
    const struct {
        Poll poll;
        const char* status;
        const char* lastFailure; // nullptr: not sent by this outcome
        const char* availability; // nullptr: not sent by this outcome
        bool lastPollSent;
    } steps[] = {
        { Fails, "failing", "http_status", nullptr, true }, // "None": not known yet
        { Fails, "offline", nullptr, "offline", false },
        { Answers, "ok", nullptr, "online", true },
        { Fails, "failing", nullptr, nullptr, false }, // the last good poll's stays
        { WrongKind, "wrong_kind", nullptr, "offline", false }, // not a good poll
        { Answers, "ok", nullptr, "online", true },
    };
    std::vector<std::string> lines;
    DeviceOutcomes outcomes({ gateway() }, { "q", "", "1" }, { 2, seconds(60), seconds(60) },
        [&](const std::string& l) { lines.push_back(l); });
    RetainedStore store;
    // The kind is what ends up in last_failure, as http_status. The description for the log is
    // left empty.
    const PollFailure notFound { ErrorKind::HttpStatus, "HTTP/1.1 404 Not Found", 404, {} };
    int second = 0;
    for (const auto& s : steps) {
        Flushed flushed;
        ++second;
        // The duration grows with each step, 0.25 for the first and 1.5 for the sixth, so each
        // payload is new and an unsent one cannot be put down to an unchanged value.
        const auto times = at(t0 + seconds(second), 0.25 * second);
        if (s.poll == Answers)
            EXPECT_EQ(
                outcomes.succeeded(0, polled(DeviceKind::Gateway, kGatewayDocument), times, store),
                DeviceOutcomes::Taken::Read);
        else if (s.poll == WrongKind)
            EXPECT_EQ(
                outcomes.succeeded(0, polled(DeviceKind::Gateway, kMeterDocument), times, store),
                DeviceOutcomes::Taken::WrongKind);
        else
            outcomes.failed(0, notFound, times, store);
        // The steps are one second apart, far inside the 60 seconds given above, and yet the
        // duration is expected each time: when the status changes, the diagnostics do not wait for
        // the gap.
        store.flush(times.now, flushed.publisher());
        EXPECT_EQ(flushed.payloadsOf("q/g/status"), std::vector<std::string> { s.status })
            << second;
        // A null payload means that the topic must be silent in this step, which differs from
        // expecting an empty payload.
        const auto expect = [&](const char* topic, const char* payload) {
            const auto sent = flushed.payloadsOf(topic);
            if (payload)
                EXPECT_EQ(sent, std::vector<std::string> { payload }) << topic << " " << second;
            else
                EXPECT_TRUE(sent.empty()) << topic << " " << second;
        };
        expect("q/g/last_failure", s.lastFailure);
        expect("q/g/availability", s.availability);
        EXPECT_EQ(flushed.payloadsOf("q/g/last_poll").size(), s.lastPollSent ? 1u : 0u) << second;
        EXPECT_EQ(flushed.payloadsOf("q/g/poll_duration"),
            std::vector<std::string> { durationPayload(0.25 * second) })
            << second;
    }
    // Sends all that the store still holds, to see the final state and not just the changes. After
    // the good last poll the description is empty again, so the wrong kind's text does not linger
    // beside an ok status.
    Flushed all;
    store.requeueAll();
    store.flush(t0, all.publisher());
    EXPECT_EQ(all.payloadsOf("q/g/status/attributes"),
        std::vector<std::string> { "{\"description\":\"\"}" });
    const auto kinds = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("looks like a meter's, not a gateway's") != l.npos;
    });
    // One document of the wrong kind was given, and it makes one such line among those logged for
    // failures and recoveries.
    EXPECT_EQ(kinds, 1);
}

// A gateway section on a meter reads every missing plug as on: a document that looks like
// another kind's publishes none of its values.
TEST(DeviceOutcomes, ADocumentOfAnotherKindPublishesNoValuesAndTheLogSaysWhichKind)
{
    // Both directions of the mix-up. The topic is one that the configured kind would publish if
    // the document were taken at face value.
    const struct {
        DeviceConfig config;
        const char* document;
        const char* valueTopic;
        const char* looksLike;
    } cases[] = {
        { gateway(), kMeterDocument, "q/g/plug/1", "a meter's, not a gateway's" },
        { meter(), kGatewayDocument, "q/m/sensor/1", "a gateway's, not a meter's" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        DeviceOutcomes outcomes({ c.config }, { "q", "ha", "1" }, {},
            [&](const std::string& l) { lines.push_back(l); });
        RetainedStore store;
        Flushed flushed;
        // The document is read as the configured kind, not as its own. The device was not
        // introduced before, so what is sent below comes from this one outcome.
        const auto taken = outcomes.succeeded(0, polled(c.config.kind, c.document), at(t0), store);
        EXPECT_EQ(taken, DeviceOutcomes::Taken::WrongKind);
        store.forgetPendingConfigs();
        store.flush(t0, flushed.publisher());
        EXPECT_TRUE(flushed.payloadsOf(c.valueTopic).empty()) << c.valueTopic;
        EXPECT_TRUE(flushed.payloadsOf("q/" + c.config.id + "/info").empty());
        // A discovery prefix is set, so configs could have been made. None are, not even the
        // diagnostic ones.
        EXPECT_EQ(flushed.configs(), 0u) << c.valueTopic;
        EXPECT_EQ(flushed.payloadsOf("q/" + c.config.id + "/status"),
            std::vector<std::string> { "wrong_kind" });
        EXPECT_EQ(flushed.payloadsOf("q/" + c.config.id + "/availability"),
            std::vector<std::string> { "offline" });
        // The hub's description and the log name the kinds in the same words, so both are checked
        // against looksLike.
        EXPECT_EQ(flushed.payloadsOf("q/" + c.config.id + "/status/attributes"),
            std::vector<std::string> {
                std::string("{\"description\":\"the document looks like ") + c.looksLike + "\"}" });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.looksLike), std::string::npos) << lines[0];
        // Its own kind's document, or one of no kind, is read as before.
        const auto own = c.config.kind == DeviceKind::Meter ? kMeterDocument : kGatewayDocument;
        // A wrong document leaves no lasting mark: the next one that fits is read.
        EXPECT_EQ(outcomes.succeeded(0, polled(c.config.kind, own), at(t0), store),
            DeviceOutcomes::Taken::Read);
        // An empty document gives no sign of another kind, so it counts as read, not as wrong.
        EXPECT_EQ(outcomes.succeeded(0, polled(c.config.kind, ""), at(t0), store),
            DeviceOutcomes::Taken::Read);
    }
}

TEST(DeviceOutcomes, ASteadyDevicesPollDiagnosticsGoAtMostOnceAGap)
{
    // All polls succeed, so after the first one no change of status sends the diagnostics early
    // and the 60-second gap alone decides.
    DeviceOutcomes outcomes(
        { meter() }, { "q", "", "1" }, { 3, seconds(60), seconds(60) }, [](const std::string&) {});
    RetainedStore store;
    // The gap includes its end: 60 seconds after the first sending they go again, while 55 is too
    // early. It then counts from 60, so 65 is silent.
    const struct {
        int atSeconds;
        bool sent;
    } polls[] = { { 0, true }, { 5, false }, { 55, false }, { 60, true }, { 65, false } };
    for (const auto& p : polls) {
        Flushed flushed;
        // Both values differ at each poll, the duration for instance 0.001 at 0 and 0.006 at 5.
        // Were they equal, the store would drop them as unchanged and the test would pass without
        // any gap.
        const auto times = at(t0 + seconds(p.atSeconds), 0.001 * (p.atSeconds + 1));
        outcomes.succeeded(0, document("T"), times, store);
        store.flush(times.now, flushed.publisher());
        EXPECT_EQ(flushed.payloadsOf("q/m/last_poll").size(), p.sent ? 1u : 0u) << p.atSeconds;
        EXPECT_EQ(flushed.payloadsOf("q/m/poll_duration").size(), p.sent ? 1u : 0u) << p.atSeconds;
    }
}

TEST(DeviceOutcomes, EachSensorWithAnEntityAndNoUnitIsHintedOnceNamingTheKeys)
{
    DeviceConfig d = meter(); // sensor 1 has a unit
    d.sensors[2].deviceClass = "aqi"; // a class that takes no unit
    std::vector<std::string> lines;
    DeviceOutcomes outcomes(
        { d }, { "q", "", "1" }, {}, [&](const std::string& l) { lines.push_back(l); });
    RetainedStore store;
    SensorTableReading r;
    // Three sensors with values and one hint expected: sensor 1 has a unit, sensor 3 has the class
    // that needs none, which leaves sensor 2.
    for (size_t k : { 0, 1, 2 })
        r.sensors[k].value = "1";
    r.sensors[1].name = "Outside";
    outcomes.succeeded(0, { "<t0>1</t0>", r }, at(t0), store);
    // The same reading again: a sensor already hinted at must not be logged on each poll.
    outcomes.succeeded(0, { "<t0>1</t0>", r }, at(t0), store);
    ASSERT_EQ(lines.size(), 1u);
    // The hint names the keys as the user writes them, counted from 1, so sensors[1] is sensor2.
    // The sensor's own name stands in brackets to help find it.
    EXPECT_EQ(lines[0],
        "[meter:m] sensor 2 (Outside) has no unit: the hub shows it as a bare number; add "
        "sensor2.unit and sensor2.device_class to [meter:m]");
    // Index 7 is sensor 8. Only this sensor gets a line now, so the hints are remembered for each
    // sensor and not for the device as a whole.
    r.sensors[7].value = "4"; // a sensor that appears later
    outcomes.succeeded(0, { "<t7>4</t7>", r }, at(t0), store);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("sensor8.unit and sensor8.device_class"), std::string::npos);
}

TEST(DeviceOutcomes, AFleetWithoutUnitsGetsItsFirstHintsAndOneLineForTheRest)
{
    std::vector<DeviceConfig> devices;
    for (int i = 0; i < 10; ++i) {
        DeviceConfig d = meter();
        d.id = "m" + std::to_string(i);
        // Clears the unit and class that meter() sets, so that no sensor of the fleet has a unit.
        d.sensors[0] = {};
        devices.push_back(d);
    }
    std::vector<std::string> lines;
    DeviceOutcomes outcomes(
        devices, { "q", "", "1" }, {}, [&](const std::string& l) { lines.push_back(l); });
    RetainedStore store;
    SensorTableReading r;
    for (SensorTexts& s : r.sensors)
        s.value = "1";
    for (size_t i = 0; i < devices.size(); ++i)
        outcomes.succeeded(i, { "<t0>1</t0>", r }, at(t0), store);
    // The limit counts over the whole fleet: with ten devices a limit for each would give many
    // more lines. The extra line stands for all the sensors left out.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kMaxUnitHints) + 1);
    EXPECT_NE(lines[0].find("[meter:m0] sensor 1 has no unit"), std::string::npos) << lines[0];
    EXPECT_NE(lines.back().find("more sensors have no unit"), std::string::npos);
}

// A store that let the configs go asks for them again: they must be those last made, for a
// device never reached as for one read.
TEST(DeviceOutcomes, ConfigsMadeAgainAreThoseLastMade)
{
    DeviceOutcomes outcomes(
        { meter(), gateway() }, { "q", "ha", "1" }, {}, [](const std::string&) {});
    RetainedStore store;
    outcomes.introduce(0, store);
    outcomes.introduce(1, store);
    // The meter has been read and the gateway only introduced, so the two devices cover both
    // cases. Nothing was flushed in between, so the first flush carries the configs as the reading
    // left them.
    outcomes.succeeded(0, polled(DeviceKind::Meter, kMeterDocument), at(t0), store);
    Flushed first;
    store.flush(t0, first.publisher());
    // Keyed by topic, as a later config for a topic replaces an earlier one and the order of
    // sending does not matter here.
    std::map<std::string, std::string> last;
    for (const auto& [topic, payload] : first.sent)
        if (topic.ends_with("/config"))
            last[topic] = payload;
    // An empty store, so what it sends can only come from remakeConfigs.
    RetainedStore again;
    outcomes.remakeConfigs(0, again);
    outcomes.remakeConfigs(1, again);
    Flushed remade;
    again.flush(t0, remade.publisher());
    std::map<std::string, std::string> made(remade.sent.begin(), remade.sent.end());
    // The remade messages are not filtered by topic. Equality therefore also shows that remaking
    // configs queues no states.
    EXPECT_EQ(made, last);
    // The two devices have four diagnostic configs each and the meter has a clock, which makes 9.
    // More than that means that the meter's sensors are there as well.
    EXPECT_GT(made.size(), 9u); // the meter's sensors' and clock's beside both diagnostics
}

} // namespace
