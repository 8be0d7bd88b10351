#include "views/DevicePoll.h"

#include "device/DeviceDocument.h"

#include <chrono>

const char* deviceKindName(DeviceKind kind)
{
    return kind == DeviceKind::Meter ? "meter" : "gateway";
}

DeviceReading readDevice(DeviceKind device, std::string_view document)
{
    if (device == DeviceKind::Meter)
        return readSensorTable(document);
    return readGateway(document);
}

PollFailure pollFailureOf(const Error& error)
{
    return { error.kind(), error.message(), error.httpStatus() };
}

PollOutcome pollDevice(const PollTarget& target, const PollSettings& settings)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    PollOutcome outcome;
    std::string document;
    const std::optional<PollFailure> failure = failureOfStep([&] {
        HttpClient client;
        client.setHost(target.host);
        client.setPort(target.port);
        client.setResolver(settings.resolver);
        client.setConnector(settings.connector);
        client.setPollDeadlineMs(settings.deadlineMs);
        client.setConnectTimeoutMs(settings.connectTimeoutMs);
        document = client.get("http://" + target.host + kDevicePath);
    });
    if (failure) {
        outcome.result = *failure;
    } else {
        DeviceReading reading = readDevice(target.device, document);
        outcome.result = PolledDocument { std::move(document), std::move(reading) };
    }
    outcome.durationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}
