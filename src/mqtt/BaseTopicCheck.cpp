/*
 * Asks the broker, through a session separate from the bridge's own client, whether another bridge
 * is live on the base topic. Failing to get an answer is an ordinary failed attempt, which the
 * link repeats after its back-off; finding a live bridge also calls the refusal callback, through
 * which the bridge gives up its run.
 */
#include "mqtt/BaseTopicCheck.h"

#include "mqtt/BaseTopicClaim.h"
#include "mqtt/BrokerSession.h"

#include <chrono>
#include <unistd.h>

namespace {

// The longest wait for the broker to say whether another bridge holds the base topic.
constexpr std::chrono::milliseconds kCheckWait { 10000 };

} // namespace

BaseTopicCheck::BaseTopicCheck(
    MqttSettings settings, std::string baseTopic, MakeMqttClient make, Refuse refuse)
    : settings_(std::move(settings))
    , baseTopic_(std::move(baseTopic))
    , make_(std::move(make))
    , refuse_(std::move(refuse))
{
}

Attempt BaseTopicCheck::ensureFree()
{
    if (free_)
        return Connected {};
    Attempt checked = check();
    // Only success is remembered, so after any failure the next attempt asks again.
    free_ = std::holds_alternative<Connected>(checked);
    return checked;
}

Attempt BaseTopicCheck::check()
{
    // One deadline covers opening and reading together: a login that takes 4 s leaves 6 s for the
    // retained messages.
    const auto deadline = BrokerSession::Clock::now() + kCheckWait;
    auto made = BrokerSession::make(settings_, "check", make_);
    if (!made)
        return LinkDown { LinkDown::Cause::CannotConnect, made.message() };
    BrokerSession& session = **made;
    if (Attempt opened = session.open(deadline); std::holds_alternative<LinkDown>(opened))
        return opened;
    const auto retained = session.readRetained(claimPatterns(baseTopic_),
        baseTopic_ + "/bridge/check-" + std::to_string(::getpid()), deadline);
    // An unfinished read is not taken for a free topic.
    if (!retained)
        return LinkDown { LinkDown::Cause::CannotConnect, retained.message() };
    if (Result<> free = baseTopicFree(baseTopic_, *retained); !free) {
        refuse_(free.message() + ": not starting");
        return LinkDown { LinkDown::Cause::CannotConnect, free.message() };
    }
    return Connected {};
}
