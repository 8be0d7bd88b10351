#include "mqtt/DeviceOutcomes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Clock = DeviceOutcomes::Clock;
using std::chrono::seconds;

const Clock::time_point t0 = Clock::time_point {} + seconds(1000);

DeviceConfig meter()
{
    DeviceConfig d;
    d.kind = DeviceKind::Meter;
    d.id = "m";
    d.host = "10.0.0.5";
    d.port = 8080;
    d.name = "M";
    return d;
}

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
    RetainedStore::Publish publisher()
    {
        return [this](const std::string& t, const std::string& p, int) -> Result<int> {
            sent.push_back({ t, p });
            return nextMid++;
        };
    }
    std::vector<std::string> payloadsOf(const std::string& topic) const
    {
        std::vector<std::string> out;
        for (const auto& [t, p] : sent)
            if (t == topic)
                out.push_back(p);
        return out;
    }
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
        const size_t logged = lines.size();
        Flushed flushed;
        if (s.answers)
            outcomes.succeeded(0, document("T"), store);
        else
            outcomes.failed(0, failure, t0 + seconds(s.atSeconds), store);
        store.flush(t0 + seconds(s.atSeconds), flushed.publisher());
        const std::vector<std::string> availability = flushed.payloadsOf("q/m/availability");
        if (s.availability)
            EXPECT_EQ(availability, std::vector<std::string> { s.availability }) << s.atSeconds;
        else
            EXPECT_TRUE(availability.empty()) << s.atSeconds;
        EXPECT_EQ(lines.size(), logged + (s.logged ? 1 : 0)) << s.atSeconds;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
        std::string("device m (10.0.0.5:8080): ") + errorKindName(ErrorKind::TimedOut)
            + ": no answer in time: \xC2\xB0");
    EXPECT_EQ(lines[1], "device m (10.0.0.5:8080) answers again");
}

TEST(DeviceOutcomes, ConfigsAreMadeAgainOnlyWhenWhatTheySayCanHaveChanged)
{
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
        outcomes.succeeded(0, document(p.sensorName), store);
        store.forgetPendingConfigs();
        store.flush(t0, flushed.publisher());
        EXPECT_EQ(flushed.configs() > 0, p.configsAgain) << p.sensorName;
    }
    EXPECT_TRUE(outcomes.entities(0)[0]);
    EXPECT_FALSE(outcomes.entities(0)[1]);
}

} // namespace
