/*
 * Feeds samples to a ColumnReducer and checks the ReducedSeries it fills: extremes kept per
 * column, pieces broken at outages, and nothing from outside the range. Each reducer lives in a
 * block of its own, so the results are read after its destructor has run.
 */
#include "views/SeriesReduction.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// One poll; an empty v stands for a poll without a reading.
struct Sample {
    int64_t t;
    std::optional<double> v;
};

// A day at one poll a second: a slow curve with sharp spikes and a few outages.
std::vector<Sample> day()
{
    std::vector<Sample> samples;
    uint32_t seed = 12345;
    for (int64_t s = 0; s < 86400; ++s) {
        // The fixed seed makes each run see the same day, and unsigned overflow simply wraps. The
        // noise added below is 0 to 0.99, so a spike of 40 stands clear of the curve.
        seed = seed * 1103515245 + 12345;
        double v = 20 + 5 * std::sin(s / 3000.0) + (seed >> 16) % 100 / 100.0;
        if (s % 4999 == 0)
            v += 40; // a one-second spike
        std::optional<double> value = v;
        // One long outage, seconds 30000 to 30599, plus single missing polls, the first of them at
        // second 0.
        if ((s >= 30000 && s < 30600) || s % 7919 == 0)
            value.reset();
        samples.push_back({ s * 1000, value });
    }
    return samples;
}

} // namespace

TEST(SeriesReductionTest, KeepsEveryColumnsMinimumAndMaximum)
{
    const std::vector<Sample> samples = day();
    constexpr int kColumns = 800;
    const int64_t from = 0, to = 86399'000;
    ReducedSeries out;
    {
        ColumnReducer reducer(from, to, kColumns, out);
        for (const Sample& s : samples)
            reducer.add(s.t, s.v);
    }
    EXPECT_LE(out.points.size(), 6u * kColumns);
    std::set<std::pair<int64_t, double>> kept;
    for (const ChartPoint& p : out.points)
        kept.insert({ p.timeMs, p.value });
    std::map<int, std::pair<double, double>> columns;
    for (const Sample& s : samples) {
        if (!s.v)
            continue;
        // The last sample lies exactly at `to` and would give column 800, so it is clamped into
        // column 799.
        const int c = std::min<int>(static_cast<int>(s.t * kColumns / (to - from)), kColumns - 1);
        auto [it, fresh] = columns.try_emplace(c, *s.v, *s.v);
        it->second.first = std::min(it->second.first, *s.v);
        it->second.second = std::max(it->second.second, *s.v);
    }
    for (const auto& [c, mm] : columns) {
        // Values are compared exactly, so a kept extreme must be a real sample's value and not an
        // average. The c = c capture is there because C++17 lambdas cannot capture a structured
        // binding directly.
        const auto inColumn = [&, c = c](double v) {
            return std::any_of(out.points.begin(), out.points.end(), [&](const ChartPoint& p) {
                return p.value == v
                    && std::min<int64_t>(p.timeMs * kColumns / (to - from), kColumns - 1) == c;
            });
        };
        EXPECT_TRUE(inColumn(mm.first)) << "min of column " << c;
        EXPECT_TRUE(inColumn(mm.second)) << "max of column " << c;
    }
    EXPECT_EQ(out.max, std::max_element(columns.begin(), columns.end(), [](auto& a, auto& b) {
        return a.second.second < b.second.second;
    })->second.second);
    for (size_t i = 1; i < out.points.size(); ++i)
        ASSERT_LE(out.points[i - 1].timeMs, out.points[i].timeMs);
}

TEST(SeriesReductionTest, NoPieceRunsAcrossAGap)
{
    const std::vector<Sample> samples = day();
    ReducedSeries out;
    {
        // A column is about 432 s wide here, against an outage of 600 s.
        ColumnReducer reducer(0, 86399'000, 200, out);
        for (const Sample& s : samples)
            reducer.add(s.t, s.v);
    }
    // The ten-minute outage is wider than a column: a piece ends before it and one starts after.
    ASSERT_GE(out.pieceStarts.size(), 2u);
    EXPECT_EQ(out.pieceStarts.front(), 0u);
    bool brokenAtOutage = false;
    // The point just before a piece's start is the last one of the piece before it, so the first
    // piece is skipped.
    for (size_t k = 1; k < out.pieceStarts.size(); ++k) {
        const ChartPoint& before = out.points[out.pieceStarts[k] - 1];
        const ChartPoint& after = out.points[out.pieceStarts[k]];
        if (before.timeMs < 30000'000 && after.timeMs >= 30600'000)
            brokenAtOutage = true;
    }
    EXPECT_TRUE(brokenAtOutage);
    // The converse: two neighbouring points on either side of the outage are allowed only where a
    // new piece starts.
    for (size_t i = 0; i + 1 < out.points.size(); ++i) {
        const bool pieceEnds = std::find(out.pieceStarts.begin(), out.pieceStarts.end(), i + 1)
            != out.pieceStarts.end();
        if (!pieceEnds) {
            EXPECT_FALSE(out.points[i].timeMs < 30000'000 && out.points[i + 1].timeMs >= 30600'000);
        }
    }
    EXPECT_LE(out.pieceStarts.size(), 201u);
}

TEST(SeriesReductionTest, LeavesOutWhatIsOutsideTheRange)
{
    ReducedSeries out;
    {
        ColumnReducer reducer(10'000, 20'000, 10, out);
        // Samples outside the range carry 1000, so a single one let in would show in max. Both
        // ends, 10'000 and 20'000, belong to the range.
        for (int64_t t = 0; t <= 30'000; t += 1000)
            reducer.add(t, t < 10'000 || t > 20'000 ? 1000.0 : 1.0);
    }
    ASSERT_FALSE(out.points.empty());
    EXPECT_EQ(out.max, 1.0);
    EXPECT_EQ(out.points.front().timeMs, 10'000);
    EXPECT_EQ(out.points.back().timeMs, 20'000);
}
