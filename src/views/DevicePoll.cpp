/*
 * Runs a poll as a lookup and then a fetch under one deadline, turning what a step throws into a
 * PollFailure. pollDevice shows the order: resolve first, then fetch with the address, or failed
 * with the lookup's failure. Both endings measure their duration from start_, which the
 * constructor sets, so the object has to be made when the poll begins.
 */
#include "views/DevicePoll.h"

#include "device/DeadlineResolver.h"
#include "device/DeviceDocument.h"

#include <chrono>

PollFailure pollFailureOf(const Error& error)
{
    // englishText stays empty when both texts are equal; PollFailure::description() then falls
    // back to the message.
    return { error.kind(), error.message(), error.httpStatus(),
        error.description() == error.message() ? std::string() : error.description() };
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

DevicePoll::DevicePoll(PollTarget target, PollSettings settings)
    : DevicePoll(std::move(target), settings, Deadline::after(settings.deadlineMs))
{
}

DevicePoll::DevicePoll(PollTarget target, PollSettings settings, Deadline deadline)
    : start_(Clock::now())
    , deadline_(deadline)
    , target_(std::move(target))
    , settings_(settings)
{
}

Result<in_addr, PollFailure> DevicePoll::resolve()
{
    in_addr address {};
    const std::optional<PollFailure> failure = failureOfStep([&] {
        // Built inside the step, so that an exception from the wrapper or the lookup becomes the
        // returned failure.
        DeadlineResolver timed(*settings_.resolver, deadline_.when());
        address = resolveDeviceAddress(target_.host, timed);
    });
    if (failure)
        return *failure;
    return address;
}

PollOutcome DevicePoll::fetch(in_addr address)
{
    std::string document;
    const std::optional<PollFailure> failure = failureOfStep([&] {
        // The lookup, or the caller's work between the steps, may have used up the deadline; the
        // poll then ends as a read timeout before a client is made.
        if (deadline_.passed())
            throw ReadTimeoutError();
        HttpClient client;
        client.setHost(target_.host);
        client.setAddress(address);
        client.setPort(target_.port);
        client.setConnector(settings_.connector);
        client.setConnectTimeoutMs(settings_.connectTimeoutMs);
        document = client.get(kDevicePath, deadline_);
    });
    if (failure)
        return this->failed(*failure);
    PollOutcome outcome;
    // Has to come before the move on the next line, which empties the document. The reading owns
    // copies of its texts, so the move leaves them intact.
    DeviceReading reading = readDevice(target_.device, document);
    outcome.result = PolledDocument { std::move(document), std::move(reading) };
    outcome.durationSeconds = secondsSince(start_);
    return outcome;
}

PollOutcome DevicePoll::failed(PollFailure failure) const
{
    PollOutcome outcome;
    outcome.result = std::move(failure);
    outcome.durationSeconds = secondsSince(start_);
    return outcome;
}

PollOutcome pollDevice(const PollTarget& target, const PollSettings& settings)
{
    DevicePoll poll(target, settings);
    Result<in_addr, PollFailure> address = poll.resolve();
    if (!address)
        return poll.failed(std::move(address).failure());
    return poll.fetch(*address);
}
