/*
 * Feeds values one by one to a BandWatch and compares the crossings it reports, turned into short
 * texts, with the expected ones. The watch remembers its position between steps, so the order of
 * the values counts and each case starts with a new watch. The band is passed along with each
 * value and may be missing.
 */
#include "views/LimitBand.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string describe(const std::optional<BandCrossing>& c)
{
    if (!c)
        return "-";
    char buf[64];
    const char* kind = c->to == BandPosition::Below ? "below"
        : c->to == BandPosition::Above              ? "above"
                                                    : "back";
    std::snprintf(buf, sizeof buf, "%s %g", kind, c->limit);
    return buf;
}

} // namespace

TEST(LimitBandTest, NotifiesOnceOnLeavingAndOnceOnComingBack)
{
    // Band 10..20: the hysteresis is 3 % of 10, so a value is back at 10.3 and at 19.7.
    struct Case {
        const char* what;
        // bandOf takes the smaller as the lower limit and gives no band if one is missing. In the
        // band -25..-15 the margin is 0.3: -14.9 leaves it, -15.2 is still within the margin,
        // -15.3 counts as back.
        std::optional<double> l, h;
        std::vector<double> values;
        std::vector<std::string> expected;
    } cases[] = {
        { "inside, on the limits", 10, 20, { 15, 10, 20 }, { "-", "-", "-" } },
        { "above, then back past the margin", 10, 20, { 15, 20.1, 25, 19.8, 19.7, 15 },
            { "-", "above 20", "-", "-", "back 20", "-" } },
        { "on the edge it does not chatter", 10, 20, { 15, 9.9, 10.1, 9.9, 10.2, 10.3 },
            { "-", "below 10", "-", "-", "-", "back 10" } },
        { "outside at the first value", 10, 20, { 5, 6 }, { "below 10", "-" } },
        { "a jump across is one crossing", 10, 20, { 5, 25, 15 },
            { "below 10", "above 20", "back 20" } },
        { "the smaller limit is the lower, whichever tag", 20, 10, { 15, 21, 9 },
            { "-", "above 20", "below 10" } },
        { "equal limits: no margin", 10, 10, { 10, 10.5, 10 }, { "-", "above 10", "back 10" } },
        { "negative band", -25, -15, { -18, -14.9, -15.2, -15.3 },
            { "-", "above -15", "-", "back -15" } },
        { "INF is above", 10, 20, { HUGE_VAL, 15 }, { "above 20", "back 20" } },
        { "no band without both limits", std::nullopt, 20, { 25, 5 }, { "-", "-" } },
    };
    for (const Case& c : cases) {
        BandWatch watch;
        std::vector<std::string> got;
        for (double v : c.values)
            got.push_back(describe(watch.step(v, bandOf(c.l, c.h))));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(LimitBandTest, LosingTheBandForgetsThePosition)
{
    BandWatch watch;
    EXPECT_EQ(describe(watch.step(25, Band { 10, 20 })), "above 20");
    EXPECT_EQ(describe(watch.step(25, std::nullopt)), "-");
    EXPECT_EQ(watch.position(), BandPosition::Unknown);
    // The same 25 is reported again because the step without a band set the position to Unknown;
    // had Above been kept, this would give no crossing.
    EXPECT_EQ(describe(watch.step(25, Band { 10, 20 })), "above 20");
}
