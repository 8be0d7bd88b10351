/*
 * Runs the cycle of connecting, lending, waiting for the return, reporting and backing off, and
 * sorts the ways a connection can end into causes that set the next wait. BrokerLink's mutex
 * guards the stop flag, the number lent and the reason returned; its condition variable wakes the
 * link's thread for a give-back or a stop. CurrentConnection takes no lock, so a single thread
 * must own it.
 */
#include "mqtt/BrokerLink.h"

#include <chrono>

std::string describeLinkDown(const LinkDown& down)
{
    switch (down.cause) {
    case LinkDown::Cause::CannotConnect:
        return "cannot connect: " + down.reason;
    case LinkDown::Cause::Refused:
        return "refused the connection: " + down.reason;
    case LinkDown::Cause::Lost:
        return "connection lost: " + down.reason;
    case LinkDown::Cause::TakenOver:
        return "connection lost: the broker closed it soon after accepting it, as it does when "
               "another client connects with the same client ID; waiting longer each time: "
            + down.reason;
    }
    return down.reason;
}

int waitAfter(const LinkDown& why, Backoff& backoff)
{
    // With the default timings, failures in a row wait 1, 2, 4 s and so on up to 60 s; after a
    // Lost the next wait is 1 s again.
    if (why.cause == LinkDown::Cause::Lost)
        backoff.reset();
    return backoff.next();
}

LinkReport::LinkReport(std::string brokerName, Log log)
    : broker_(std::move(brokerName))
    , log_(std::move(log))
{
}

void LinkReport::connected()
{
    report(std::nullopt);
}

void LinkReport::down(const LinkDown& why)
{
    report(describeLinkDown(why));
}

void LinkReport::report(const std::optional<std::string>& downText)
{
    std::lock_guard lock(mutex_);
    // The whole text is compared, so a new reason is logged even while the link stays down. The
    // flag lets the first connected() through, since last_ starts out empty, which also means
    // connected.
    if (reported_ && last_ == downText)
        return;
    reported_ = true;
    last_ = downText;
    log_(downText ? "broker " + broker_ + ": " + *downText + "; trying again"
                  : "connected to the broker " + broker_);
}

ConnectionId connectionOf(const LinkEvent& e)
{
    return std::visit([](const auto& x) { return x.connection; }, e);
}

bool CurrentConnection::admits(const LinkEvent& e)
{
    const ConnectionId id = connectionOf(e);
    if (std::holds_alternative<LinkUp>(e)) {
        // Numbers only grow, so a late or repeated LinkUp cannot bring back a connection already
        // given back.
        if (id <= last_)
            return false;
        last_ = id;
        held_ = id;
        acceptedAt_.reset();
        return true;
    }
    return held_ && *held_ == id;
}

LinkDown CurrentConnection::end(const ConnectionEnd& end, Clock::time_point now)
{
    held_.reset();
    if (end.cause == ConnectionEnd::Cause::Refused)
        return { LinkDown::Cause::Refused, end.reason };
    // Without an acceptance the connection never worked, however it ended, so the back-off must
    // not start afresh.
    if (!acceptedAt_)
        return { LinkDown::Cause::CannotConnect, end.reason };
    // The window is 120 s: closed by the broker 90 s after acceptance reads as TakenOver and the
    // wait keeps growing, at 130 s as Lost.
    if (end.cause == ConnectionEnd::Cause::Closed && now - *acceptedAt_ < kTakeoverWindow)
        return { LinkDown::Cause::TakenOver, end.reason };
    return { LinkDown::Cause::Lost, end.reason };
}

BrokerLink::BrokerLink(LinkReport& report, Backoff backoff)
    : report_(report)
    , backoff_(backoff)
{
}

void BrokerLink::run(const Connect& connect, const Lend& lend)
{
    uint64_t number = 0;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
        }
        // Failed attempts use up numbers too, so the numbers lent rise but may skip some.
        const ConnectionId id { ++number };
        const Attempt attempt = connect();
        {
            // stop() may have come while connect() was running, even from within it when the base
            // topic is refused; nothing may be lent or reported after that.
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
        }
        std::optional<LinkDown> why;
        if (const auto* down = std::get_if<LinkDown>(&attempt))
            why = *down;
        else if (!(why = lendAndWait(id, lend)))
            return;
        report_.down(*why);
        const int waitMs = waitAfter(*why, backoff_);
        std::unique_lock lock(mutex_);
        // The predicate ignores other wake-ups, and a stop made before this wait begins ends it at
        // once.
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_; });
    }
}

// The reason the connection came back; nothing when the link stops first.
std::optional<LinkDown> BrokerLink::lendAndWait(ConnectionId id, const Lend& lend)
{
    {
        std::lock_guard lock(mutex_);
        // Recorded before lending, because the other thread may give the connection back before
        // the wait below starts; the reason is then already there.
        lent_ = id;
        returned_.reset();
    }
    lend(id);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return returned_.has_value() || stop_; });
    lent_.reset();
    // A stop wins even when a reason has arrived as well.
    if (stop_)
        return std::nullopt;
    return std::exchange(returned_, std::nullopt);
}

void BrokerLink::giveBack(ConnectionId id, LinkDown why)
{
    {
        std::lock_guard lock(mutex_);
        // A return of any connection but the one lent is dropped, so it cannot end the wait for a
        // newer one.
        if (lent_ != id)
            return;
        returned_ = std::move(why);
    }
    wake_.notify_all();
}

void BrokerLink::stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}
