// The recording of the window's polls: each outcome and each row state in, the history's entries
// and the band crossings out.
#include "views/PollRecorder.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWatched = 1; // the row the cases change; the others stay at 20 within 10..30

// The defaults are a quiet poll, 20 within 10..30, so a case names only what differs. The value
// and the limits are texts, as they would stand in the device's document; an empty correction
// stands for a row without one.
struct Poll {
    PanelPollResult result;
    const char* value = "20";
    const char* l = "10";
    const char* h = "30";
    std::optional<long double> correction = 0.0L;
};

// Fills in a failure only for results that count as failed, so the other outcomes carry none.
PanelPollOutcome outcomeOf(PanelPollResult result)
{
    PanelPollOutcome outcome;
    outcome.result = result;
    if (outcome.failed())
        outcome.failure = { ErrorKind::Refused, "refused", 0 };
    return outcome;
}

std::string describe(const BandCrossing& c)
{
    const char* kind = c.to == BandPosition::Below ? "below"
        : c.to == BandPosition::Above              ? "above"
                                                   : "back";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %g", kind, c.limit);
    return buf;
}

// What one poll left: "none", "gap" or "poll", and each crossing after it.
std::string record(PollRecorder& recorder, int64_t timeMs, const Poll& p)
{
    SensorPollInput rows;
    // These rows stay within their band, so each crossing reported must belong to kWatched, as
    // checked below.
    for (int i = 0; i < kHistorySensors; ++i)
        rows[i] = { "Room", "20", "10", "30", 0.0L };
    rows[kWatched] = { "Watched", p.value, p.l, p.h, p.correction };
    // Taken before the poll: if the size is the same afterwards, the recorder added nothing, as
    // with a second gap in a row.
    const size_t before = recorder.history().size();
    const std::vector<SensorCrossing> crossings
        = recorder.recordMeterPoll(timeMs, outcomeOf(p.result), rows);
    const SensorHistory& h = recorder.history();
    std::string got = h.size() == before ? "none" : h.isGap(h.size() - 1) ? "gap" : "poll";
    for (const SensorCrossing& c : crossings) {
        EXPECT_EQ(c.sensor, kWatched);
        EXPECT_EQ(c.timeMs, timeMs);
        // A crossing carries the device value, without the correction, and it must equal the one
        // stored in the newest entry.
        EXPECT_EQ(c.value, h.deviceAt(h.size() - 1, c.sensor));
        got += " " + describe(c.crossing);
    }
    return got;
}

} // namespace

TEST(PollRecorderTest, EachOutcomeAndRowStateGivesItsEntryAndCrossings)
{
    using R = PanelPollResult;
    // Each poll has one expected text. In the first case 31 leaves 10..30 above, 32 is still
    // outside, and 25 is back because it lies below 29.4, the upper limit less 3 % of the width
    // 20.
    struct Case {
        const char* what;
        // Two kinds of odd text are told apart: abc and an empty text read as 0, which lies below
        // 10, whereas 1e999 does not fit a double, so the poll is still recorded but the band's
        // position is left alone.
        std::vector<Poll> polls;
        std::vector<std::string> expected;
    } cases[] = {
        { "shown polls are recorded; leaving and coming back cross once each",
            { { R::Shown }, { R::Shown, "31" }, { R::Shown, "32" }, { R::Shown, "25" } },
            { "poll", "poll above 30", "poll", "poll back 30" } },
        { "a display refresh that stopped at a row still took the document",
            { { R::ShowFailed, "31" }, { R::ShowFailed, "5" } },
            { "poll above 30", "poll below 10" } },
        { "an empty body and a failed fetch leave one gap, and none before the first poll",
            { { R::EmptyBody }, { R::Shown }, { R::EmptyBody }, { R::FetchFailed },
                { R::Shown, "5" } },
            { "none", "poll", "gap", "none", "poll below 10" } },
        { "a gap keeps the band's position",
            { { R::Shown, "31" }, { R::FetchFailed, "5" }, { R::Shown, "32" }, { R::Shown, "25" } },
            { "poll above 30", "gap", "poll", "poll back 30" } },
        { "a value beyond a double's range leaves the position as it was",
            { { R::Shown, "31" }, { R::Shown, "1e999" }, { R::Shown, "32" } },
            { "poll above 30", "poll", "poll" } },
        { "a text the device reader takes as 0 is a value like any other",
            { { R::Shown, "abc" }, { R::Shown, "" }, { R::Shown, "20" } },
            { "poll below 10", "poll", "poll back 10" } },
        { "without both limits there is no band; the first value outside one counts as leaving",
            { { R::Shown, "31", "" }, { R::Shown, "31", "10", "abc" }, { R::Shown, "31" } },
            { "poll", "poll", "poll above 30" } },
        { "the smaller limit is the lower, whichever tag it came in",
            { { R::Shown, "20", "30", "10" }, { R::Shown, "5", "30", "10" } },
            { "poll", "poll below 10" } },
        { "the band follows the device value, whatever the row's correction",
            { { R::Shown, "20", "10", "30", 100.0L }, { R::Shown, "31", "10", "30", -50.0L },
                { R::Shown, "25", "10", "30", std::nullopt } },
            { "poll", "poll above 30", "poll back 30" } },
    };
    for (const Case& c : cases) {
        // The recorder carries history and band position from poll to poll, so each case needs its
        // own. The clock moves on by 1000 ms per poll, which gives each entry a time of its own.
        PollRecorder recorder;
        std::vector<std::string> got;
        int64_t t = 1'000'000;
        for (const Poll& p : c.polls)
            got.push_back(record(recorder, t += 1000, p));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(PollRecorderTest, TheHistoryKeepsTheRowsAsHandedIn)
{
    PollRecorder recorder;
    record(recorder, 5000, { PanelPollResult::ShowFailed, "21.5", "30", "10", 1.5L });
    record(recorder, 6000, { PanelPollResult::Shown, "22", "10", "30", std::nullopt });
    const SensorHistory& h = recorder.history();
    // The samples below are read by index, so the test stops here unless both polls are there.
    ASSERT_EQ(h.size(), 2u);
    const SensorSample first = h.sample(0, kWatched);
    EXPECT_EQ(first.timeMs, 5000);
    EXPECT_EQ(first.name, "Watched");
    EXPECT_EQ(first.rawText, "21.5");
    // 21.5 + 1.5. The limits that follow are stored as they came, the larger one under l, although
    // the band check takes the smaller as the lower.
    EXPECT_EQ(first.corrected, 23.0);
    EXPECT_EQ(first.l, 30);
    EXPECT_EQ(first.h, 10);
    EXPECT_FALSE(h.sample(1, kWatched).corrected); // the row was unchecked or did not read
    // Only the watched row lacks a correction in this poll; row 0 still gets 20 + 0.
    EXPECT_EQ(h.sample(1, 0).corrected, 20);
    EXPECT_EQ(recorder.bandPosition(kWatched), BandPosition::Inside);
}

TEST(PollRecorderTest, OnlyAShownGatewayPollRecordsThePlugs)
{
    std::array<std::string, kHistoryPlugs> names, states;
    for (int i = 0; i < kHistoryPlugs; ++i) {
        names[i] = "Plug " + std::to_string(i + 1);
        states[i] = "Off";
    }
    using R = PanelPollResult;
    // Unlike the meter, where a failed display still records the values, a gateway poll counts
    // only when shown. The log keeps changes, so an unchanged poll adds nothing, while the first
    // poll and one after a gap write each plug.
    struct Step {
        R result;
        const char* plug0;
        const char* expected; // the entries this poll adds: plug numbers, or "gap"
    } steps[] = {
        { R::Shown, "Off", "16 plugs" },
        { R::Shown, "On", "plug 0" },
        { R::Shown, "On", "nothing" },
        { R::ShowFailed, "Off", "gap" }, // what the panel shows is not known to be the device's
        { R::EmptyBody, "Off", "nothing" }, // one gap is enough
        { R::Shown, "Off", "16 plugs" }, // after a gap every plug again
        { R::EmptyBody, "Off", "gap" },
        { R::Shown, "On", "16 plugs" },
        { R::FetchFailed, "On", "gap" },
    };
    PollRecorder recorder;
    int64_t t = 0;
    for (const Step& s : steps) {
        states[0] = s.plug0;
        const size_t before = recorder.plugLog().changes().size();
        recorder.recordGatewayPoll(t += 1000, outcomeOf(s.result), names, states);
        const auto& changes = recorder.plugLog().changes();
        // The growth of the log tells the outcome: nothing, 16 entries at once, or else the last
        // entry decides, where a negative plug number marks a gap.
        std::string got = changes.size() == before ? "nothing"
            : changes.size() == before + 16        ? "16 plugs"
            : changes.back().plug < 0              ? "gap"
                                                   : "plug " + std::to_string(changes.back().plug);
        EXPECT_EQ(got, s.expected) << "at " << t;
    }
}
