/*
 * Runs the network loop's steps over the virtual primitives: connect() resets the state and opens,
 * step() reads, writes and keeps alive in that order, and stepUntil() repeats poll and step until
 * a condition holds. Once a stage reports an end, the later ones are skipped.
 */
#include "mqtt/MqttClient.h"

#include <algorithm>
#include <poll.h>

Result<> MqttClient::connect()
{
    accepted_ = false;
    nextKeepAlive_ = Clock::now() + kKeepAliveStep;
    return open();
}

short MqttClient::pollEvents() const
{
    return static_cast<short>(POLLIN | (wantWrite() ? POLLOUT : 0));
}

StepOutcome MqttClient::step(short revents, Clock::time_point now)
{
    StepOutcome step;
    // Errors and hang-ups go to the read too, so that it can report why the connection ended.
    if (revents & (POLLIN | POLLERR | POLLHUP))
        step = readStep();
    accepted_ = accepted_ || step.accepted;
    if (!step.ended && (revents & POLLOUT))
        step.ended = writeStep().ended;
    if (!step.ended && now >= nextKeepAlive_) {
        step.ended = keepAliveStep().ended;
        nextKeepAlive_ = now + kKeepAliveStep;
    }
    if (!step.ended && socket() < 0)
        step.ended = ConnectionEnd { ConnectionEnd::Cause::Failed, "the connection was closed" };
    return step;
}

std::optional<ConnectionEnd> MqttClient::stepUntil(
    const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return ConnectionEnd { ConnectionEnd::Cause::TimedOut,
                "no answer from the broker in time" };
        if (socket() < 0)
            return ConnectionEnd { ConnectionEnd::Cause::Closed, "the connection was closed" };
        pollfd p { socket(), pollEvents(), 0 };
        // Rounded up and at least 1: with 0.4 ms left, a wait of 0 would spin until the time came.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(deadline, nextKeepAlive_) - now);
        ::poll(&p, 1, static_cast<int>(std::max<long long>(1, wait.count())));
        if (StepOutcome s = step(p.revents, Clock::now()); s.ended)
            return s.ended;
    }
    return std::nullopt;
}

void MqttClient::disconnectAndWrite()
{
    disconnect();
    (void)writeStep();
}
