#include "views/DevicePoll.h"

#include "device/DeadlineResolver.h"
#include "device/DeviceDocument.h"

#include <chrono>

PollFailure pollFailureOf(const Error& error)
{
    return { error.kind(), error.message(), error.httpStatus(),
        error.description() == error.message() ? std::string() : error.description() };
}

namespace {

using Clock = std::chrono::steady_clock;

// Hands the client the address the poll looked up, so that a second lookup of the name cannot
// lead it elsewhere or wait again.
class PinnedResolver : public NameResolver {
public:
    explicit PinnedResolver(in_addr address)
        : address_(address)
    {
    }
    std::optional<in_addr> lookup(const std::string&) override { return address_; }

private:
    in_addr address_;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

DevicePoll::DevicePoll(PollTarget target, PollSettings settings)
    : start_(Clock::now())
    , target_(std::move(target))
    , settings_(settings)
{
}

Result<in_addr, PollFailure> DevicePoll::resolve()
{
    in_addr address {};
    const std::optional<PollFailure> failure = failureOfStep([&] {
        DeadlineResolver timed(
            *settings_.resolver, start_ + std::chrono::milliseconds(settings_.deadlineMs));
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
        const auto spent
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        const long long left = settings_.deadlineMs - spent;
        if (left <= 0)
            throw ReadTimeoutError();
        PinnedResolver pinned(address);
        HttpClient client;
        client.setHost(target_.host);
        client.setPort(target_.port);
        client.setResolver(&pinned);
        client.setConnector(settings_.connector);
        client.setPollDeadlineMs(static_cast<int>(left));
        client.setConnectTimeoutMs(settings_.connectTimeoutMs);
        document = client.get("http://" + target_.host + kDevicePath);
    });
    if (failure)
        return this->failed(*failure);
    PollOutcome outcome;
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
