/*
 * Records polls and gaps in a SensorHistory or a PlugLog and checks what reads back. Rows holds a
 * full set of cell texts that a test edits between polls, and input() turns their current state
 * into the argument of recordPoll. Entries are then read by index, oldest first. Later tests
 * shorten the limits or feed long texts, to see the oldest entries go while the newest still read
 * correctly.
 */
#include "views/SensorHistory.h"

#include "support/CLocale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

struct Rows {
    std::array<std::string, kHistorySensors> names, raws, ls, hs;
    std::array<std::optional<long double>, kHistorySensors> corrections;

    Rows()
    {
        for (int s = 0; s < kHistorySensors; ++s) {
            names[s] = "Sensor " + std::to_string(s);
            raws[s] = "21.5";
            ls[s] = "18";
            hs[s] = "24";
            corrections[s] = 0.0L;
        }
    }
    // Built afresh on each call, so a test edits the cells first and then calls this for the next
    // poll.
    SensorPollInput input() const
    {
        SensorPollInput in;
        for (int s = 0; s < kHistorySensors; ++s)
            in[s] = { names[s], raws[s], ls[s], hs[s], corrections[s] };
        return in;
    }
};

} // namespace

class SensorHistoryUnderLocale : public UnderCLocale { };

TEST_P(SensorHistoryUnderLocale, ReadsBackEachRowAsRecorded)
{
    SensorHistory h;
    Rows r;
    r.raws = { "21.5", "123456.78", " 12345678 ", "", "1E400", "-3.25", "abc", "7" };
    r.ls[1] = "low";
    r.hs[2] = "";
    r.corrections[5] = 1.5L;
    r.corrections[6] = std::nullopt; // unchecked, or its offset does not read
    r.corrections[7] = std::numeric_limits<long double>::max();
    // The hex escape stops at 'h', which is no hex digit, so the name is four bytes with a lone
    // 0xFC. The name must come back byte for byte, with no conversion.
    r.names[3] = std::string("K\xfchl", 4);
    h.recordPoll(1000, r.input());
    ASSERT_EQ(h.size(), 1u);
    EXPECT_FALSE(h.isGap(0));

    // An empty reading counts as 0 (sensor 3), but an empty limit is no value (h of sensor 2). A
    // reading past a double's range gives neither device nor corrected value (sensor 4). Without a
    // correction the device value still stands, and just the corrected one is missing (sensor 6).
    // Sensor 5 adds its correction: -3.25 + 1.5 = -1.75.
    struct Case {
        int sensor;
        std::string raw;
        std::optional<double> device, corrected, l, h;
    } cases[] = {
        { 0, "21.5", 21.5, 21.5, 18, 24 },
        { 1, "123456.78", 123456.78, 123456.78, std::nullopt, 24 },
        { 2, " 12345678 ", 12345678, 12345678, 18, std::nullopt }, // its longest valid prefix
        { 3, "", 0, 0, 18, 24 },
        { 4, "1E400", std::nullopt, std::nullopt, 18, 24 },
        { 5, "-3.25", -3.25, -1.75, 18, 24 },
        { 6, "abc", 0, std::nullopt, 18, 24 },
        // Past a double's range (x87's extended, where the display shows it) it is INF.
        { 7, "7", 7, static_cast<double>(std::numeric_limits<long double>::max() + 7), 18, 24 },
    };
    for (const Case& c : cases) {
        const SensorSample s = h.sample(0, c.sensor);
        EXPECT_EQ(s.timeMs, 1000);
        EXPECT_EQ(s.name, r.names[c.sensor]) << c.sensor;
        EXPECT_EQ(s.rawText, c.raw) << c.sensor;
        EXPECT_EQ(s.device, c.device) << c.sensor;
        EXPECT_EQ(s.corrected, c.corrected) << c.sensor;
        EXPECT_EQ(s.l, c.l) << c.sensor;
        EXPECT_EQ(s.h, c.h) << c.sensor;
    }
}

TEST(SensorHistoryTest, KeepsOrderAndLeavesOneGapForEachOutage)
{
    SensorHistory h;
    h.recordGap(500); // nothing to break yet
    Rows r;
    for (int t = 1; t <= 3; ++t) {
        r.raws[0] = std::to_string(t);
        h.recordPoll(t * 1000, r.input());
    }
    h.recordGap(4000);
    h.recordGap(5000); // still the same outage
    r.names[0] = "Renamed";
    r.raws[0] = "9";
    h.recordPoll(6000, r.input());

    // Three polls, one gap and one more poll. The gaps at 500 and 5000 add no entry, and the
    // outage keeps the time it began, 4000.
    ASSERT_EQ(h.size(), 5u);
    const bool gaps[] = { false, false, false, true, false };
    const int64_t times[] = { 1000, 2000, 3000, 4000, 6000 };
    for (size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h.isGap(i), gaps[i]) << i;
        EXPECT_EQ(h.timeAt(i), times[i]) << i;
    }
    EXPECT_EQ(h.sample(2, 0).rawText, "3");
    // A rename counts from the poll that brings it; earlier entries keep the name they were
    // recorded with.
    EXPECT_EQ(h.sample(2, 0).name, "Sensor 0");
    EXPECT_EQ(h.sample(4, 0).name, "Renamed");
    // 2500 lies between entries 1 and 2, so the later one is found; past the newest entry the
    // result is size().
    EXPECT_EQ(h.firstAtOrAfter(2500), 2u);
    EXPECT_EQ(h.firstAtOrAfter(7000), 5u);

    std::vector<ChartSample> chart;
    h.forEachChartSample(0, 0, h.size(), [&](const ChartSample& c) { chart.push_back(c); });
    ASSERT_EQ(chart.size(), 5u);
    EXPECT_TRUE(chart[3].gap);
    EXPECT_TRUE(std::isnan(chart[3].corrected));
    EXPECT_EQ(chart[4].corrected, 9.0);
    EXPECT_EQ(chart[4].lower, 18.0);
    EXPECT_EQ(chart[4].upper, 24.0);

    // The newest time must not run backwards. Whether this poll gets an entry of its own is left
    // open here.
    h.recordPoll(5500, r.input()); // the clock was set back
    EXPECT_EQ(h.timeAt(h.size() - 1), 6000);
}

TEST(SensorHistoryTest, WrapsAtTheSpanAndAtItsCapacity)
{
    // Shortened through the seam: 10 s instead of a day, 6 entries instead of 90000.
    SensorHistory bySpan(100, 10'000);
    SensorHistory byCount(6, kHistorySpanMs);
    Rows r;
    // At the end bySpan holds seconds 29 to 39, as 39'000 - 10'000 is still inside, and byCount
    // holds 34 to 39. "name 4" was first recorded at second 28, which both have dropped by then,
    // so its remaining entries must still find their name. The gap at 31 falls inside bySpan's
    // window.
    for (int t = 0; t < 40; ++t) {
        r.names[1] = "name " + std::to_string(t / 7); // runs of names end inside the window
        r.raws[1] = std::to_string(t) + ".25";
        if (t % 9 == 4) {
            bySpan.recordGap(t * 1000);
            byCount.recordGap(t * 1000);
            continue;
        }
        bySpan.recordPoll(t * 1000, r.input());
        byCount.recordPoll(t * 1000, r.input());
    }
    EXPECT_EQ(byCount.size(), 6u);
    EXPECT_EQ(bySpan.timeAt(0), 29'000);
    for (SensorHistory* h : { &bySpan, &byCount }) {
        EXPECT_EQ(h->timeAt(h->size() - 1), 39'000);
        for (size_t i = 0; i < h->size(); ++i) {
            // The second is recovered from the stored time, so the same checks fit both histories
            // wherever their windows begin.
            const int t = static_cast<int>(h->timeAt(i) / 1000);
            if (i > 0) {
                EXPECT_LT(h->timeAt(i - 1), h->timeAt(i));
            }
            EXPECT_EQ(h->isGap(i), t % 9 == 4) << t;
            if (h->isGap(i))
                continue;
            const SensorSample s = h->sample(i, 1);
            EXPECT_EQ(s.name, "name " + std::to_string(t / 7));
            EXPECT_EQ(s.rawText, std::to_string(t) + ".25");
        }
    }
}

TEST_P(SensorHistoryUnderLocale, ADayOfPollsFitsInsideTheMemoryBound)
{
    SensorHistory h;
    Rows r;
    const char* values[] = { "21.5", "-18.25", "1013.125", "123456.78", "48", "0.5" };
    for (int t = 0; t < 86400; ++t) {
        // Consecutive polls never give a sensor the same text twice, so unchanged readings cannot
        // make the day look small. For sensor 3, poll 0 takes values[3], and poll 86399 takes
        // values[(86399 + 3) % 6], which is values[2].
        for (int s = 0; s < kHistorySensors; ++s)
            r.raws[s] = values[(t + s) % 6];
        if (t % 3600 == 0)
            r.names[0] = "Living room, hour " + std::to_string(t / 3600);
        h.recordPoll(int64_t(t) * 1000, r.input());
    }
    EXPECT_EQ(h.size(), 86400u);
    EXPECT_LE(h.bytesUsed(), kHistoryByteBudget);
    EXPECT_LE(kHistoryByteBudget, 16'000'000u);
    EXPECT_EQ(h.sample(0, 3).rawText, "123456.78");
    EXPECT_EQ(h.sample(86399, 3).rawText, "1013.125");
}

TEST(SensorHistoryTest, AHostileDeviceCannotPushItPastTheBound)
{
    SensorHistory h;
    Rows r;
    for (int t = 0; t < 3000; ++t) {
        for (int s = 0; s < kHistorySensors; ++s) {
            r.names[s] = std::string(1000, 'n') + std::to_string(t); // cut, and new every poll
            r.raws[s] = std::string(300, ' ') + std::to_string(t);
            r.ls[s] = std::string(200, 'l') + std::to_string(t);
        }
        h.recordPoll(int64_t(t) * 1000, r.input());
        // Checked after each poll, since the bound has to hold all along and not just at the end.
        ASSERT_LE(h.bytesUsed(), h.byteBudget()) << t;
    }
    EXPECT_LT(h.size(), 3000u); // the oldest went to keep the bound
    const SensorSample newest = h.sample(h.size() - 1, 7);
    EXPECT_EQ(newest.timeMs, 2999'000);
    EXPECT_EQ(newest.name.size(), kHistoryTextCap);
    EXPECT_EQ(newest.rawText.size(), kHistoryTextCap);
}

TEST(PlugLogTest, RecordsEachChangeAndEveryPlugAgainAfterAGap)
{
    PlugLog log(1000, kHistorySpanMs);
    std::array<std::string, kHistoryPlugs> names, states;
    for (int i = 0; i < kHistoryPlugs; ++i) {
        names[i] = "Plug " + std::to_string(i);
        states[i] = i % 2 ? "On" : "Off";
    }
    log.recordPoll(1000, names, states);
    EXPECT_EQ(log.changes().size(), 16u); // first seen
    log.recordPoll(2000, names, states);
    EXPECT_EQ(log.changes().size(), 16u);
    // State and name change in the same poll, which must give one entry carrying both, not two.
    states[5] = "Off";
    names[5] = "Heater";
    log.recordPoll(3000, names, states);
    ASSERT_EQ(log.changes().size(), 17u);
    const PlugChange& c = log.changes().back();
    EXPECT_EQ(c.timeMs, 3000);
    EXPECT_EQ(c.plug, 5);
    EXPECT_FALSE(c.on);
    EXPECT_EQ(c.name, "Heater");
    log.recordGap(4000);
    log.recordGap(5000);
    EXPECT_EQ(log.changes().size(), 18u);
    EXPECT_EQ(log.changes().back().plug, -1);
    // After a gap the plugs' states count as unknown, so all 16 are logged again though none
    // changed: 18 + 16 = 34.
    log.recordPoll(6000, names, states);
    EXPECT_EQ(log.changes().size(), 34u);

    // The first poll logs 16 plugs, and after that plug 0 alone flips, adding one change a second.
    // With a span of 3000 ms, nothing older than 46'000 may remain after the poll at 49'000.
    PlugLog small(20, 3000);
    for (int t = 0; t < 50; ++t) {
        states[0] = t % 2 ? "On" : "Off";
        small.recordPoll(t * 1000, names, states);
        ASSERT_LE(small.changes().size(), 20u);
    }
    EXPECT_GE(small.changes().front().timeMs, 49'000 - 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SensorHistoryUnderLocale, ::testing::ValuesIn(kCLocales), cLocaleName);
