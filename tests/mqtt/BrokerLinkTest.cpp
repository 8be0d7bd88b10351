/*
 * Checks the link to the broker from its plain rules up to its thread. A connection's end is first
 * turned into a cause, and that cause then sets the log text and the wait before the next attempt.
 * Connection numbers tie the parts together: CurrentConnection uses them to drop events of a
 * connection it does not hold, and BrokerLink gives every attempt a new one. The tests of the
 * rules pass in times and events directly, while the last two run BrokerLink on a real thread and
 * must stop and join it.
 */
#include "mqtt/BrokerLink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

ConnectionId n(uint64_t number)
{
    return ConnectionId { number };
}

TEST(BrokerLink, EachWayDownReadsAsTheLogSaysIt)
{
    // The last two rows carry the same reason, so only the cause can bring in the longer text
    // about the client ID.
    const struct {
        LinkDown down;
        const char* text;
    } cases[] = {
        { { LinkDown::Cause::CannotConnect, "Connection refused" },
            "cannot connect: Connection refused" },
        { { LinkDown::Cause::Refused, "Connection Refused: not authorised." },
            "refused the connection: Connection Refused: not authorised." },
        { { LinkDown::Cause::Lost, "The connection was lost." },
            "connection lost: The connection was lost." },
        { { LinkDown::Cause::TakenOver, "The connection was lost." },
            "connection lost: the broker closed it soon after accepting it, as it does when "
            "another client connects with the same client ID; waiting longer each time: "
            "The connection was lost." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeLinkDown(c.down), c.text);
}

// The cause the link reports follows from what the broker said, not from the reason's words.
TEST(BrokerLink, TheCauseOfAnEndFollowsFromTheBrokersAnswer)
{
    using std::chrono::seconds;
    // Taken from the class so that the boundary rows follow it. The window's end is exclusive:
    // closed one second before it is TakenOver, closed exactly at it is Lost. The seconds(1) row
    // expecting TakenOver needs a window longer than one second.
    const seconds window = CurrentConnection::kTakeoverWindow;
    const struct {
        std::optional<seconds> acceptedFor; // nothing: never accepted
        ConnectionEnd end;
        LinkDown::Cause cause;
    } cases[] = {
        { std::nullopt, { ConnectionEnd::Cause::Failed, "refused by the firewall" },
            LinkDown::Cause::CannotConnect },
        { std::nullopt, { ConnectionEnd::Cause::Refused, "not authorised" },
            LinkDown::Cause::Refused },
        { std::nullopt, { ConnectionEnd::Cause::Closed, "The connection was lost." },
            LinkDown::Cause::CannotConnect },
        { window, { ConnectionEnd::Cause::Failed, "The connection was lost." },
            LinkDown::Cause::Lost },
        { seconds(1), { ConnectionEnd::Cause::Failed, "Operation timed out" },
            LinkDown::Cause::Lost },
        { seconds(1), { ConnectionEnd::Cause::Closed, "The connection was lost." },
            LinkDown::Cause::TakenOver },
        { window - seconds(1), { ConnectionEnd::Cause::Closed, "The connection was lost." },
            LinkDown::Cause::TakenOver },
        { window, { ConnectionEnd::Cause::Closed, "The connection was lost." },
            LinkDown::Cause::Lost },
    };
    // A made-up start time lets a row span the whole window without any sleeping.
    const auto t0 = CurrentConnection::Clock::time_point {} + std::chrono::hours(1);
    for (const auto& c : cases) {
        CurrentConnection current;
        // A connection has to be held before it can be accepted or ended, and admitting its LinkUp
        // is what makes it held.
        ASSERT_TRUE(current.admits(LinkUp { n(1) }));
        if (c.acceptedFor)
            current.accepted(t0);
        // Rows that were never accepted have no duration and end at t0 itself; their cause rests
        // on the missing acceptance, not on the time.
        const LinkDown down = current.end(c.end, t0 + c.acceptedFor.value_or(seconds(0)));
        EXPECT_EQ(down.cause, c.cause) << c.end.reason;
        EXPECT_EQ(down.reason, c.end.reason);
        EXPECT_FALSE(current.held());
    }
}

// The acceptance belongs to one connection. If that of the first were carried over, the second,
// which fails before the broker accepts it, would read as Lost instead of CannotConnect.
TEST(BrokerLink, ANewConnectionStartsUnaccepted)
{
    CurrentConnection current;
    const auto now = CurrentConnection::Clock::now();
    ASSERT_TRUE(current.admits(LinkUp { n(1) }));
    current.accepted(now);
    current.end({ ConnectionEnd::Cause::Failed, "lost" }, now);
    ASSERT_TRUE(current.admits(LinkUp { n(2) }));
    EXPECT_EQ(current.end({ ConnectionEnd::Cause::Failed, "x" }, now).cause,
        LinkDown::Cause::CannotConnect);
}

// Two clients with one ID take the connection from each other in turn: each waits longer every
// time rather than taking it back a second later.
TEST(BrokerLink, ATakeoverMakesTheNextWaitLongerAndASettledLossStartsAfresh)
{
    // The rows are one sequence, each wait depending on those before it. Only Lost starts again at
    // 1000; every other cause goes on doubling, even when the causes are mixed. After the second
    // reset the waits run 2000, 4000, 8000 and then 10000, where doubling would give 16000 but the
    // upper limit holds.
    const struct {
        LinkDown::Cause cause;
        int waitMs;
    } steps[] = {
        { LinkDown::Cause::TakenOver, 1000 },
        { LinkDown::Cause::TakenOver, 2000 },
        { LinkDown::Cause::CannotConnect, 4000 },
        { LinkDown::Cause::TakenOver, 8000 },
        { LinkDown::Cause::Lost, 1000 },
        { LinkDown::Cause::Refused, 2000 },
        { LinkDown::Cause::TakenOver, 4000 },
        { LinkDown::Cause::TakenOver, 8000 },
        { LinkDown::Cause::TakenOver, 10000 },
        { LinkDown::Cause::Lost, 1000 },
    };
    // Shared by all steps; one made anew inside the loop would answer 1000 each time.
    Backoff backoff(1000, 10000);
    for (const auto& s : steps)
        EXPECT_EQ(waitAfter({ s.cause, "x" }, backoff), s.waitMs);
}

// The bridge's thread takes events in batches: one of a connection it has given back, or of one
// before it, must not be acted on with the handle the link's thread now reconnects.
TEST(BrokerLink, EventsOfAConnectionNoLongerHeldAreDropped)
{
    struct Step {
        const char* what;
        std::optional<LinkEvent> event; // nothing: the bridge's thread gives the connection back
        bool admitted = false;
    };
    // Also one sequence against a single CurrentConnection. With nothing held, only a LinkUp is
    // admitted here; with one held, an event must carry exactly its number, so both older and
    // later numbers are refused.
    const Step steps[] = {
        { "accepted before it was lent", BrokerAccepted { n(1) }, false },
        { "lent", LinkUp { n(1) }, true },
        { "accepted", BrokerAccepted { n(1) }, true },
        { "a message", BrokerMessage { n(1), "q/x", "1", true }, true },
        { "dropped", std::nullopt },
        { "accepted, taken in the batch after the drop", BrokerAccepted { n(1) }, false },
        { "an acknowledgement of the old one", BrokerAcknowledged { n(1), 7 }, false },
        { "the next lent", LinkUp { n(2) }, true },
        { "a message of the old one", BrokerMessage { n(1), "q/x", "1", true }, false },
        { "an acknowledgement of the new one", BrokerAcknowledged { n(2), 7 }, true },
        { "the old one lent again", LinkUp { n(1) }, false },
        { "still the new one", BrokerAccepted { n(2) }, true },
        { "a later one than the one held", BrokerAccepted { n(3) }, false },
    };
    CurrentConnection current;
    for (const Step& s : steps) {
        // Giving back admits nothing, so this step skips the check below and its admitted value is
        // not read.
        if (!s.event) {
            current.end({ ConnectionEnd::Cause::Failed, "lost" }, CurrentConnection::Clock::now());
            continue;
        }
        EXPECT_EQ(current.admits(*s.event), s.admitted) << s.what;
    }
    // The refused LinkUp of 1 and the refused event of 3 must also have left the held connection
    // as it was.
    EXPECT_EQ(current.held(), n(2));
}

TEST(BrokerLink, TheStateIsLoggedOncePerChange)
{
    std::vector<std::string> lines;
    LinkReport report("mqtt://127.0.0.1:1883", [&](const std::string& l) { lines.push_back(l); });
    const LinkDown refused { LinkDown::Cause::Refused, "not authorised" };
    // Six reports make four lines, as the second of each equal pair adds none.
    report.down(refused);
    report.down(refused);
    report.connected();
    report.connected();
    report.down({ LinkDown::Cause::Lost, "lost" });
    // Logged again although its text equals the first line: a report is compared with the state
    // just before it, here Lost, not with everything logged so far.
    report.down(refused);
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "broker mqtt://127.0.0.1:1883: refused the connection: not authorised; trying again",
            "connected to the broker mqtt://127.0.0.1:1883",
            "broker mqtt://127.0.0.1:1883: connection lost: lost; trying again",
            "broker mqtt://127.0.0.1:1883: refused the connection: not authorised; trying again",
        }));
}

// The link's thread against a scripted connect: each connection it lends is given back by this
// thread, as the bridge's would.
class ScriptedLink {
public:
    explicit ScriptedLink(std::vector<bool> connects)
        : connects_(connects.begin(), connects.end())
    {
        // Started in the constructor's body, when all members the thread uses have been
        // initialised.
        thread_ = std::thread([this] {
            link_.run(
                [this]() -> Attempt {
                    std::lock_guard lock(mutex_);
                    // A script that has run out counts as a failed connect, so the link may keep
                    // trying past its end.
                    const bool ok = !connects_.empty() && connects_.front();
                    if (!connects_.empty())
                        connects_.pop_front();
                    if (ok)
                        return Connected {};
                    return LinkDown { LinkDown::Cause::CannotConnect, "Connection refused" };
                },
                [this](ConnectionId id) {
                    std::lock_guard lock(mutex_);
                    lent_.push_back(id);
                    changed_.notify_all();
                });
        });
    }
    ~ScriptedLink()
    {
        // The stop must come first, or the join would wait on a running link. The join must happen
        // here, since the thread uses the members and destroying a joinable std::thread ends the
        // program.
        link_.stop();
        thread_.join();
    }

    // Waits for the k-th connection lent (from 1).
    std::optional<ConnectionId> lent(size_t k)
    {
        std::unique_lock lock(mutex_);
        // The condition looks at the list rather than at the notification, so a connection lent
        // before this call is found at once. After ten seconds without it the caller gets nothing
        // and the test fails instead of hanging.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lent_.size() >= k; }))
            return std::nullopt;
        return lent_[k - 1];
    }
    void giveBack(ConnectionId id, LinkDown why) { link_.giveBack(id, std::move(why)); }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<bool> connects_;
    std::vector<ConnectionId> lent_;
    std::vector<std::string> lines_;
    // Takes the same non-recursive mutex as the callbacks above, so nothing may report while
    // holding it. Members are initialised in the order declared, hence report_ before link_, whose
    // initialiser uses it.
    LinkReport report_ { "mqtt://b", [this](const std::string& l) {
                            std::lock_guard lock(mutex_);
                            lines_.push_back(l);
                        } };
    // Waits of one to two milliseconds keep the failed attempts from slowing the test.
    BrokerLink link_ { report_, Backoff(1, 2) };
    std::thread thread_;
};

TEST(BrokerLink, EveryConnectionHasANewNumberAndAFailedConnectIsReportedOnce)
{
    // Attempts 1 and 2 fail and 3 to 5 connect, so the first connection lent has number 3.
    ScriptedLink link({ false, false, true, true, true });
    const std::optional<ConnectionId> third = link.lent(1);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, n(3)); // the two attempts that failed had their numbers
    link.giveBack(n(2), { LinkDown::Cause::Lost, "an old one" }); // not the one lent: ignored
    link.giveBack(*third, { LinkDown::Cause::Refused, "not authorised" });
    const std::optional<ConnectionId> fourth = link.lent(2);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(*fourth, n(4));
    link.giveBack(*fourth, { LinkDown::Cause::Refused, "not authorised" });
    // The next connection comes only after the fourth was taken back, so waiting for it lets the
    // link deal with that second refusal before the lines are read.
    ASSERT_TRUE(link.lent(3));
    // Two failed connects give one line and two equal refusals another. The stale give-back of 2
    // leaves no trace, and lending a connection does not by itself log that the broker is
    // connected.
    EXPECT_EQ(link.lines(),
        (std::vector<std::string> {
            "broker mqtt://b: cannot connect: Connection refused; trying again",
            "broker mqtt://b: refused the connection: not authorised; trying again",
        }));
}

TEST(BrokerLink, StopEndsTheLinkWhileAConnectionIsLentOrInItsBackOff)
{
    // With true the link sits waiting for a connection that nobody gives back; with false it sits
    // in its back-off.
    for (const bool connects : { true, false }) {
        std::vector<std::string> lines;
        std::mutex mutex;
        LinkReport report("mqtt://b", [&](const std::string& l) {
            std::lock_guard lock(mutex);
            lines.push_back(l);
        });
        // A minute's back-off is far above the five seconds allowed below, so a stop that merely
        // waited it out would fail.
        BrokerLink link(report, Backoff(60000, 60000));
        std::thread t([&] {
            link.run(
                [&]() -> Attempt {
                    if (connects)
                        return Connected {};
                    return LinkDown { LinkDown::Cause::CannotConnect, "no route" };
                },
                [](ConnectionId) {});
        });
        // Gives the thread time to get into its wait before the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto stopAt = std::chrono::steady_clock::now();
        link.stop();
        // The thread's callbacks refer to locals of this loop, so it has to end before they go out
        // of scope.
        t.join();
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5));
    }
}

} // namespace
