#include "mqtt/BrokerSession.h"

#include <algorithm>
#include <poll.h>

namespace {

constexpr std::chrono::milliseconds kKeepAliveStep { 1000 };

MqttSettings withoutWill(MqttSettings settings, const std::string& role)
{
    settings.willTopic.clear();
    settings.willPayload.clear();
    settings.clientId += "-" + role;
    return settings;
}

} // namespace

BrokerSession::BrokerSession(MqttSettings settings, const std::string& role)
{
    MqttEvents events;
    events.message = [this](std::string topic, std::string payload, bool retained) {
        if (retained)
            retained_.push_back({ std::move(topic), std::move(payload) });
    };
    events.published = [this](int mid) { published_.erase(mid); };
    events.subscribed = [this](int mid) { subscribed_.erase(mid); };
    client_ = std::make_unique<MqttClient>(withoutWill(std::move(settings), role), events);
}

BrokerSession::~BrokerSession()
{
    if (accepted_ && client_->socket() >= 0) {
        client_->disconnect();
        (void)client_->writeStep();
    }
}

std::optional<ConnectionEnd> BrokerSession::runUntil(
    const std::function<bool()>& done, Clock::time_point deadline)
{
    auto nextKeepAlive = Clock::now() + kKeepAliveStep;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return ConnectionEnd { ConnectionEnd::Cause::Failed,
                "no answer from the broker in time" };
        if (client_->socket() < 0)
            return ConnectionEnd { ConnectionEnd::Cause::Closed, "the connection was closed" };
        pollfd p { client_->socket(),
            static_cast<short>(POLLIN | (client_->wantWrite() ? POLLOUT : 0)), 0 };
        const auto wait
            = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, nextKeepAlive) - now);
        ::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count())));
        StepOutcome step;
        if (p.revents & (POLLIN | POLLERR | POLLHUP))
            step = client_->readStep();
        accepted_ = accepted_ || step.accepted;
        if (!step.ended && (p.revents & POLLOUT))
            step.ended = client_->writeStep().ended;
        if (!step.ended && Clock::now() >= nextKeepAlive) {
            step.ended = client_->keepAliveStep().ended;
            nextKeepAlive = Clock::now() + kKeepAliveStep;
        }
        if (step.ended)
            return step.ended;
    }
    return std::nullopt;
}

Attempt BrokerSession::open(Clock::time_point deadline)
{
    if (Result<> connected = client_->connect(); !connected)
        return LinkDown { LinkDown::Cause::CannotConnect, connected.message() };
    const std::optional<ConnectionEnd> end = runUntil([this] { return accepted_; }, deadline);
    if (!end)
        return Connected {};
    return LinkDown { end->cause == ConnectionEnd::Cause::Refused ? LinkDown::Cause::Refused
                                                                  : LinkDown::Cause::CannotConnect,
        end->reason };
}

Result<std::vector<RetainedMessage>> BrokerSession::readRetained(
    const std::vector<std::string>& patterns, const std::string& endTopic,
    Clock::time_point deadline)
{
    retained_.clear();
    std::vector<std::string> all = patterns;
    all.push_back(endTopic);
    for (const std::string& p : all) {
        const Result<int> mid = client_->subscribe(p, 0);
        if (!mid)
            return mid.failure();
        subscribed_.insert(*mid);
    }
    if (const auto end = runUntil([this] { return subscribed_.empty(); }, deadline))
        return Failure { end->reason };
    return retained_;
}

Result<> BrokerSession::clear(const std::vector<std::string>& topics, Clock::time_point deadline)
{
    for (const std::string& t : topics) {
        const Result<int> mid = client_->publish(t, "", 1, Retain::Yes);
        if (!mid)
            return mid.failure();
        published_.insert(*mid);
    }
    if (const auto end = runUntil([this] { return published_.empty(); }, deadline))
        return Failure { end->reason };
    return Done {};
}
