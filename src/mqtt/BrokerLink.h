// The link to the broker, between two threads: the link's thread connects (blocking, and waiting
// out the back-off) and lends each connection to the bridge's thread, which alone uses it until
// it gives it back with the reason. Every event of a connection carries its number, so that one
// taken after that connection went is dropped rather than acted on with the next one.
#pragma once

#include "mqtt/Backoff.h"
#include "mqtt/MqttClient.h"
#include "service/Result.h"

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// Which connection to the broker, counted from 1 by the link's thread.
struct ConnectionId {
    uint64_t number = 0;
    auto operator<=>(const ConnectionId&) const = default;
};

// Why a connection the link made is no more.
struct LinkDown {
    enum class Cause {
        CannotConnect, // never accepted
        Refused, // the broker refused the login
        Lost, // accepted, then ended
        // Closed by the broker soon after it accepted it: what it does when another client
        // connects with the same client ID. Not to be fought over: the back-off keeps growing.
        TakenOver,
    };
    Cause cause = Cause::CannotConnect;
    std::string reason;
};

// "cannot connect: R", "refused the connection: R", "connection lost: R".
std::string describeLinkDown(const LinkDown& down);

// The wait before the next attempt: a connection lost after it settled starts the back-off
// afresh; every other end, a takeover included, makes the next wait longer.
int waitAfter(const LinkDown& why, Backoff& backoff);

// The link's state in the log, once per change, from either thread.
class LinkReport {
public:
    using Log = std::function<void(const std::string&)>;
    LinkReport(std::string brokerName, Log log);

    void connected();
    void down(const LinkDown& why);

private:
    void report(const std::optional<std::string>& downText);

    const std::string broker_;
    const Log log_;
    std::mutex mutex_;
    bool reported_ = false;
    std::optional<std::string> last_; // nothing: connected
};

// The events of a lent connection, as the bridge's thread takes them.
struct LinkUp {
    ConnectionId connection; // lent to the bridge's thread
};
struct BrokerAccepted {
    ConnectionId connection;
};
struct BrokerMessage {
    ConnectionId connection;
    std::string topic, payload;
    bool retained = false;
};
struct BrokerAcknowledged {
    ConnectionId connection;
    int mid = 0;
};
using LinkEvent = std::variant<LinkUp, BrokerAccepted, BrokerMessage, BrokerAcknowledged>;

ConnectionId connectionOf(const LinkEvent& e);

// The bridge thread's side: which connection it holds, if any, and whether the broker accepted it.
class CurrentConnection {
public:
    using Clock = std::chrono::steady_clock;
    // A connection the broker closes sooner than this after accepting it reads as taken over;
    // longer than the longest back-off, so that two clients with one ID settle at that.
    static constexpr std::chrono::seconds kTakeoverWindow { 2 * Backoff::kMaxMs / 1000 };

    // Whether the event is of the connection held: a LinkUp of a new connection makes it the one
    // held; anything of an earlier connection, or of one given back, is not.
    bool admits(const LinkEvent& e);
    std::optional<ConnectionId> held() const { return held_; }
    // The broker accepted the connection held.
    void accepted(Clock::time_point now) { acceptedAt_ = now; }
    // The connection held ends: why, as the link reports it.
    LinkDown end(const ConnectionEnd& end, Clock::time_point now);

private:
    std::optional<ConnectionId> held_;
    ConnectionId last_; // the newest connection seen
    std::optional<Clock::time_point> acceptedAt_; // nothing: not accepted
};

// What an attempt to connect gave: a connection to lend, or why there is none.
struct Connected { };
using Attempt = std::variant<Connected, LinkDown>;

class BrokerLink {
public:
    using Connect = std::function<Attempt()>;
    using Lend = std::function<void(ConnectionId)>;

    BrokerLink(LinkReport& report, Backoff backoff);

    // The link's thread, until stop(): connects, lends each connection through `lend`, waits
    // until it is given back, reports why and waits out the back-off.
    void run(const Connect& connect, const Lend& lend);
    // From the bridge's thread: the connection lent is given back.
    void giveBack(ConnectionId id, LinkDown why);
    // From any thread.
    void stop();

private:
    std::optional<LinkDown> lendAndWait(ConnectionId id, const Lend& lend);

    LinkReport& report_;
    Backoff backoff_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::optional<ConnectionId> lent_;
    std::optional<LinkDown> returned_;
};
