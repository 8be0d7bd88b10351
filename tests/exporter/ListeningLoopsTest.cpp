/*
 * Feeds sequences of load samples to ListeningLoops and checks the change it asks for after each
 * one. A case is a list of steps, put together by small helpers that build runs of calm samples
 * and chain them. The steps of a case go to one object in order, since its answer depends on the
 * samples before.
 */
#include "exporter/ListeningLoops.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Change = ListeningLoops::Change;

// One sample and the change it must bring. `allBusy` is the load of the loops together, so it can
// exceed 1, as the 2.0 below does.
struct Step {
    double firstBusy;
    double allBusy;
    Change expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A calm run in which only the last sample may bring a change: calmFor(3, 0.1, Change::Narrow)
// expects None, None, Narrow. `samples` must be at least 1, as the count less one becomes an
// unsigned size.
std::vector<Step> calmFor(int samples, double all, Change last)
{
    std::vector<Step> steps(static_cast<size_t>(samples - 1), Step { 0.1, all, Change::None });
    steps.push_back({ 0.1, all, last });
    return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ListeningLoops, TheOthersJoinWhenTheFirstIsBusyAndLeaveWhenTheLoadIsLowForAWhile)
{
    constexpr int n = ListeningLoops::kCalmSamples;
    // Widening needs a load above kBusy, not equal to it, and is reported once. In the restart
    // case the first loop stays at 0.1, but a total of 0.3 after n - 1 calm samples breaks the
    // run, so n more are needed.
    const Case cases[] = {
        { "idle stays narrow", { { 0, 0, Change::None }, { 0.2, 0.2, Change::None } } },
        { "at the threshold stays narrow", { { ListeningLoops::kBusy, 0.5, Change::None } } },
        { "busy widens once", { { 0.95, 0.95, Change::Widen }, { 0.95, 2.0, Change::None } } },
        { "calm long enough narrows",
            joined({ { 0.95, 0.95, Change::Widen } }, calmFor(n, 0.1, Change::Narrow)) },
        // The load of every loop together would fall on the first: a busy second loop keeps the
        // others listening though the first is quiet.
        { "the others' load keeps them",
            joined({ { 0.95, 0.95, Change::Widen } }, calmFor(n, 0.6, Change::None)) },
        { "a busy sample restarts the calm count",
            joined(joined({ { 0.95, 0.95, Change::Widen } }, calmFor(n - 1, 0.1, Change::None)),
                joined({ { 0.1, 0.3, Change::None } }, calmFor(n, 0.1, Change::Narrow))) },
        { "narrow again widens again",
            joined(joined({ { 0.95, 0.95, Change::Widen } }, calmFor(n, 0.1, Change::Narrow)),
                { { 1.0, 1.0, Change::Widen } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no calm count or widened state carries over from the one
        // before.
        ListeningLoops loops;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(loops.sample(s.firstBusy, s.allBusy), s.expected) << "sample " << i;
        }
    }
}
