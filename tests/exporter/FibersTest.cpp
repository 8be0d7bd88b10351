// The probes' fibers on an event loop: a waiting fiber leaves the loop to the others, waits end
// at their time, and fibers still waiting when the loop goes unwind.
#include "exporter/Fibers.h"

#include "device/DeadlineResolver.h"
#include "exporter/Probe.h"
#include "exporter/ProbeSlots.h"
#include "support/FakeDevice.h"
#include "support/SilentResolver.h"
#include "text/Errors.h"

#include <chrono>
#include <event2/event.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Added to upper time bounds only, so a loaded machine does not fail a test, while a wait that
// ends too early still does: a 100 ms wait may take up to 2.1 s but not less than 0.09 s.
constexpr double kSlackSeconds = 2.0;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Owns the loop, the fibers on it and the sockets they wait on. A test starts its fibers, then
// drives the loop by hand through runUntil, all on the test's own thread.
class FibersTest : public ::testing::Test {
protected:
    FibersTest()
        : base_(event_base_new())
        , fibers_(std::make_unique<LoopFibers>(base_))
    {
    }
    ~FibersTest() override
    {
        // The fibers go first: those still waiting unwind here, while the loop and the sockets
        // they wait on still exist. The loop is freed next and the descriptors are closed last.
        fibers_.reset();
        event_base_free(base_);
        for (int fd : fds_)
            ::close(fd);
    }

    // Runs the loop until `done` or 10 s; false on the time-out.
    template <typename Done> bool runUntil(Done done)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            // One pass that does not block, so the 10 s limit is checked even when no event ever
            // comes; the short sleep after it keeps the polling from spinning.
            event_base_loop(base_, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            ::usleep(200);
        }
        return true;
    }

    // A connected pair of sockets, closed with the test.
    std::pair<int, int> socketPair()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        fds_.push_back(sv[0]);
        fds_.push_back(sv[1]);
        return { sv[0], sv[1] };
    }

    event_base* base_;
    std::unique_ptr<LoopFibers> fibers_;
    std::vector<int> fds_;
};

// Set when destroyed, as a probe's connection or buffer on the fiber's stack.
struct Unwound {
    // Must outlive the fiber, since it is written while the fiber's stack unwinds.
    bool* flag;
    ~Unwound() { *flag = true; }
};

} // namespace

TEST_F(FibersTest, AWaitingFiberLeavesTheLoopToTheOthers)
{
    auto [reader, writer] = socketPair();
    std::vector<std::string> steps;
    // start() runs the fiber at once, up to its first wait, so "a waits" is recorded before the
    // second fiber exists. The socket is copied by an init-capture because a C++17 lambda cannot
    // capture a structured binding.
    ASSERT_TRUE(fibers_->start([&, reader = reader] {
        steps.push_back("a waits");
        const bool ready = Waits::current().waitFor(reader, POLLIN, 5000);
        steps.push_back(ready ? "a woke" : "a timed out");
    }));
    ASSERT_TRUE(fibers_->start([&, writer = writer] {
        steps.push_back("b writes");
        ASSERT_EQ(::write(writer, "x", 1), 1);
    }));
    // The loop has not run yet: the writer has already ended inside start(), and only the reader,
    // suspended in its wait, is counted.
    EXPECT_EQ(fibers_->running(), 1U);
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    EXPECT_EQ(steps, (std::vector<std::string> { "a waits", "b writes", "a woke" }));
}

TEST_F(FibersTest, WaitsAndSleepsEndAtTheirTime)
{
    // The peer is never written to and stays open until the fixture goes, because closing it would
    // wake the poll with a hang-up before the time-out.
    auto [silent, peer] = socketPair();
    (void)peer;
    bool ready = true;
    bool slept = false;
    double waited = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(fibers_->start([&, silent = silent] {
        ready = Waits::current().waitFor(silent, POLLIN, 100);
        waited = secondsSince(start);
        slept = Waits::current().sleepFor(50);
    }));
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    EXPECT_FALSE(ready);
    EXPECT_TRUE(slept);
    EXPECT_GE(waited, 0.09);
    EXPECT_LE(waited, 0.1 + kSlackSeconds);
    // The two waits follow one another, 100 ms and then 50 ms, so the whole takes about 150 ms;
    // the bound leaves 10 ms for timer rounding.
    EXPECT_GE(secondsSince(start), 0.14);
}

TEST_F(FibersTest, FibersStillWaitingWhenTheLoopGoesUnwind)
{
    auto [silent, peer] = socketPair();
    (void)peer;
    // The flag and the results live outside the fiber, so they can still be read once its stack is
    // gone.
    bool unwound = false;
    std::vector<bool> waits;
    ASSERT_TRUE(fibers_->start([&, silent = silent] {
        Unwound guard { &unwound };
        waits.push_back(Waits::current().waitFor(silent, POLLIN, -1));
        // A wait after the end began returns at once, so that nothing holds the end up.
        waits.push_back(Waits::current().waitFor(silent, POLLIN, -1));
        waits.push_back(Waits::current().sleepFor(60'000));
    }));
    // A single pass shows that the fiber is still suspended in its endless wait, so the unwinding
    // seen below comes from the reset alone.
    event_base_loop(base_, EVLOOP_NONBLOCK);
    EXPECT_FALSE(unwound);
    fibers_.reset();
    EXPECT_TRUE(unwound);
    // The first false is the wait that the end broke off, the other two are the waits begun after
    // it. Had the 60 s sleep been real, the reset would have hung for that long.
    EXPECT_EQ(waits, (std::vector<bool> { false, false, false }));
}

TEST_F(FibersTest, WhatAFiberRaisesStaysOnItAndTheOthersGoOn)
{
    auto [reader, writer] = socketPair();
    std::string caught;
    bool secondRan = false;
    ASSERT_TRUE(fibers_->start([&, reader = reader] {
        try {
            // Waiting first means that the exception is thrown and caught on a stack the loop has
            // resumed, after another fiber has run in between.
            Waits::current().waitFor(reader, POLLIN, 5000);
            throw ReadTimeoutError();
        } catch (const Error& e) {
            caught = errorKindName(e.kind());
        }
        // Leaves the fiber's function uncaught. The loop must survive it and the fiber must still
        // count as ended, or running() would never reach 0 below.
        throw std::runtime_error("dropped by the fiber's entry");
    }));
    ASSERT_TRUE(fibers_->start([&] { secondRan = true; }));
    ASSERT_EQ(::write(writer, "x", 1), 1);
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    EXPECT_EQ(caught, "timeout");
    EXPECT_TRUE(secondRan);
}

TEST_F(FibersTest, OffAFiberTheWaitsBlockTheThread)
{
    EXPECT_EQ(Waits::currentOrNull(), nullptr);
    Waits* inside = nullptr;
    ASSERT_TRUE(fibers_->start([&] { inside = Waits::currentOrNull(); }));
    EXPECT_NE(inside, nullptr);
    // The fiber has ended within start(), and the thread is back to having no fiber waits of its
    // own.
    EXPECT_EQ(Waits::currentOrNull(), nullptr);
    auto [reader, writer] = socketPair();
    // Written before the wait because nothing runs the loop here: the wait has to find the byte by
    // polling on the thread itself.
    ASSERT_EQ(::write(writer, "x", 1), 1);
    EXPECT_TRUE(Waits::current().waitFor(reader, POLLIN, 1000));
}

TEST_F(FibersTest, ManyFibersAtOnceAllEnd)
{
    constexpr int kFibers = 2000;
    int ended = 0;
    for (int i = 0; i < kFibers; ++i)
        ASSERT_TRUE(fibers_->start([&, i] {
            // Sleeps of 1 to 20 ms, so 100 fibers share each length and many wake together. `i` is
            // captured by value, as the loop variable has moved on by the time a fiber resumes.
            Waits::current().sleepFor(1 + i % 20);
            ++ended;
        }));
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    EXPECT_EQ(ended, kFibers);
}

TEST_F(FibersTest, ASlowDeviceHoldsOnlyItsOwnProbe)
{
    FakeDevice silent; // takes the request and never answers
    FakeDevice meter;
    meter.setDefault({ FakeDevice::ok("<n0>Room</n0><t0>21.5</t0><fw>1.0</fw>") });
    const AllowList allow = *AllowList::parse(AllowList::kDefault);
    PollSettings settings;
    // Long enough for the quick probe to finish first, and well inside the 10 s that runUntil
    // allows for the slow one to time out.
    settings.deadlineMs = 1000;
    std::optional<ProbeResult> slow, quick;
    ASSERT_TRUE(fibers_->start([&] {
        slow = runProbe({ "127.0.0.1", silent.port(), DeviceKind::Meter }, allow, settings);
    }));
    ASSERT_TRUE(fibers_->start([&] {
        quick = runProbe({ "127.0.0.1", meter.port(), DeviceKind::Meter }, allow, settings);
    }));
    ASSERT_TRUE(runUntil([&] { return quick.has_value(); }));
    EXPECT_FALSE(slow.has_value());
    EXPECT_TRUE(std::get<PollOutcome>(*quick).succeeded());
    ASSERT_TRUE(runUntil([&] { return slow.has_value(); }));
    const PollFailure* failure = std::get<PollOutcome>(*slow).failure();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, ErrorKind::TimedOut);
}

TEST_F(FibersTest, AFiberWaitsForASlotWithoutHoldingTheLoop)
{
    ProbeSlots slots(1);
    // Held outside the fibers, so a slot stays taken after the fiber that acquired it has ended.
    std::optional<ProbeSlots::Held> first, second;
    bool gotThird = true;
    ASSERT_TRUE(
        fibers_->start([&] { first.emplace(slots.tryAcquireFor(std::chrono::seconds(1))); }));
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(
        fibers_->start([&] { second.emplace(slots.tryAcquireFor(std::chrono::seconds(5))); }));
    // At 50 ms the first slot is released and passes to the second fiber, which has been waiting
    // for it. The third asks at 100 ms, for 50 ms, and gets nothing.
    ASSERT_TRUE(fibers_->start([&] {
        Waits::current().sleepFor(50);
        first->release();
    }));
    ASSERT_TRUE(fibers_->start([&] {
        Waits::current().sleepFor(100);
        gotThird = static_cast<bool>(slots.tryAcquireFor(std::chrono::milliseconds(50)));
    }));
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    EXPECT_FALSE(gotThird); // the second holds the one slot
}

TEST_F(FibersTest, SlotsGoToTheWaitingFibersInTheOrderTheyAsked)
{
    ProbeSlots slots(1);
    std::optional<ProbeSlots::Held> held;
    ASSERT_TRUE(
        fibers_->start([&] { held.emplace(slots.tryAcquireFor(std::chrono::seconds(1))); }));
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fibers_->start([&, i] {
            // The slot is kept through the 10 ms sleep and given back when the fiber's scope ends,
            // which lets the next one in; the order of the pushes is thus the order of the grants.
            ProbeSlots::Held slot = slots.tryAcquireFor(std::chrono::seconds(5));
            if (slot)
                order.push_back(i);
            Waits::current().sleepFor(10);
        }));
    // The three waiting fibers do not count as in flight, only the holder does.
    EXPECT_EQ(slots.inFlight(), 1);
    held.reset();
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(slots.inFlight(), 0);
    // A wait of zero still succeeds when a slot is free. The temporary gives it back at the end of
    // the statement.
    EXPECT_TRUE(slots.tryAcquireFor(std::chrono::milliseconds(0)));
}

TEST_F(FibersTest, ALookupThatNeverAnswersWaitsOnTheFiberUntilTheDeadline)
{
    static SilentResolver resolver; // outlives the lookups given up on
    bool otherRan = false;
    std::string failure;
    double took = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(fibers_->start([&] {
        DeadlineResolver timed(resolver, Clock::now() + std::chrono::milliseconds(200));
        try {
            timed.lookup("meter.lan");
        } catch (const Error& e) {
            failure = errorKindName(e.kind());
        }
        took = secondsSince(start);
    }));
    ASSERT_TRUE(fibers_->start([&] { otherRan = true; }));
    // True before the loop has run at all: the lookup suspended its fiber inside the first start()
    // instead of blocking the thread.
    EXPECT_TRUE(otherRan);
    ASSERT_TRUE(runUntil([&] { return fibers_->running() == 0; }));
    // A lookup that runs out of time is reported as a name resolution failure, not as the
    // "timeout" of a read.
    EXPECT_EQ(failure, "dns");
    EXPECT_GE(took, 0.19);
    EXPECT_LE(took, 0.2 + kSlackSeconds);
    resolver.release();
}
