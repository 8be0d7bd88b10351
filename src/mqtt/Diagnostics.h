// Every configured device's diagnostics in the hub, there from the bridge's start whether or not
// the device ever answers: its status and why, the last good poll, the poll's duration, the
// reason of the last failure, and the device's own clock (disabled by default). Pure: the
// device's configuration and what its polls said in, messages out.
#pragma once

#include "mqtt/HubMessage.h"
#include "text/Errors.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class DeviceStatus {
    Waiting, // not polled yet
    Ok, // its last poll was good
    Failing, // its last polls failed, fewer than offline_after in a row
    Offline, // offline_after failed polls in a row
    WrongKind, // it answers with a document of another kind than its section's
};
inline constexpr DeviceStatus kDeviceStatuses[] = { DeviceStatus::Waiting, DeviceStatus::Ok,
    DeviceStatus::Failing, DeviceStatus::Offline, DeviceStatus::WrongKind };

// "waiting", "ok", "failing", "offline", "wrong_kind": the status entity's states.
const char* deviceStatusName(DeviceStatus status);

using WallClock = std::chrono::system_clock;

struct Diagnostics {
    DeviceStatus status = DeviceStatus::Waiting;
    std::string description; // UTF-8, English, one line: why it fails or is of the wrong kind
    std::optional<WallClock::time_point> lastGoodPoll;
    std::optional<double> durationSeconds; // of the last poll, good or failed
};

// ISO 8601 in UTC with its offset, as Home Assistant's timestamp sensors take it:
// "2026-12-17T21:30:05+00:00".
std::string timestampPayload(WallClock::time_point t);
// Seconds with three decimals: "0.012".
std::string durationPayload(double seconds);

// The states of the status, its attributes, the last good poll and the duration (QoS 0,
// retained); "None" for a time not known yet.
std::vector<Message> diagnosticStates(
    const Naming& n, const DeviceConfig& d, const Diagnostics& diagnostics);
// The last failure's reason: the kind's word, or "None" (unknown) before the first.
Message lastFailureState(const Naming& n, const DeviceConfig& d, std::optional<ErrorKind> kind);

// The configs of the diagnostic entities every device has from the start (QoS 1, retained); none
// without a discovery prefix. `firmware` is empty until the device's first good poll.
std::vector<Message> diagnosticConfigs(
    const Naming& n, const DeviceConfig& d, const std::string& firmware);
// The device's own date and time, from its info: one of its values, so made with them after a
// good poll; disabled by default.
std::vector<Message> clockConfig(
    const Naming& n, const DeviceConfig& d, const std::string& firmware);
