// One poll of one device, as the programs beside the window make it: a client of its own
// fetches the document within the deadline, and the window's rules read its values. Nothing is
// shared between two polls, so any number may run at once on as many threads.
#pragma once

#include "device/Connection.h"
#include "device/HttpClient.h"
#include "device/Resolver.h"
#include "device/Waits.h"
#include "text/Errors.h"
#include "text/Result.h"
#include "views/DeviceKinds.h"
#include "views/DocumentReading.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

struct PollTarget {
    std::string host; // as the window's address field would hold it: Windows-1252
    uint16_t port = HttpClient::kDevicePort;
    DeviceKind device = DeviceKind::Meter;
};

struct PollSettings {
    int deadlineMs = HttpClient::kPollDeadlineMs; // every wait of the poll together, the lookup too
    int connectTimeoutMs = HttpClient::kConnectTimeoutMs;
    NameResolver* resolver = &SystemResolver::instance();
    // Its waits are the thread's own: a fiber's where a program runs polls on fibers, else poll().
    Connector* connector = &waitingConnector();
};

// A 2xx answer. An empty body is one too: the device said nothing, and every text reads "".
struct PolledDocument {
    std::string document; // Windows-1252, as received
    DeviceReading reading; // SensorTableReading for a meter, GatewayReading for a gateway
    bool empty() const { return document.empty(); }
};

struct PollFailure {
    ErrorKind kind = ErrorKind::Other;
    std::string message; // Windows-1252, the program's own text, as the window shows it
    int httpStatus = 0; // the device's status code for ErrorKind::HttpStatus, else 0
    std::string englishText {}; // Windows-1252; empty where the message is English already

    // The failure in English, for the logs and pages of the programs beside the window.
    const std::string& description() const { return englishText.empty() ? message : englishText; }
};

struct PollOutcome {
    std::variant<PolledDocument, PollFailure> result;
    double durationSeconds = 0;

    bool succeeded() const { return std::holds_alternative<PolledDocument>(result); }
    const PolledDocument* document() const { return std::get_if<PolledDocument>(&result); }
    const PollFailure* failure() const { return std::get_if<PollFailure>(&result); }
};

// The failure as a poll's outcome reports it.
PollFailure pollFailureOf(const Error& error);

// Runs one step of a poll; what it raised, as a failure with the message the error box shows.
template <typename Step> std::optional<PollFailure> failureOfStep(Step&& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const Error& e) {
        return pollFailureOf(e);
    } catch (const std::exception& e) {
        return PollFailure { ErrorKind::Other, e.what(), 0, {} };
    } catch (...) {
        return PollFailure { ErrorKind::Other, "Unknown error", 0, {} };
    }
}

// One poll in its two steps, for a caller that checks the address before anything is sent to it:
// the clock starts with the poll, and the lookup and the fetch share its one deadline.
class DevicePoll {
public:
    // The deadline is settings.deadlineMs from now.
    DevicePoll(PollTarget target, PollSettings settings);
    // The deadline as the caller made it where its poll began.
    DevicePoll(PollTarget target, PollSettings settings, Deadline deadline);

    // The host's address, looked up within the deadline (a resolver that never answers fails the
    // poll at its deadline); or the failure as the poll reports it.
    Result<in_addr, PollFailure> resolve();
    // GET http://HOST/xml from `address` with what is left of the deadline, then its values; the
    // duration counts from the start of the poll. Never raises.
    PollOutcome fetch(in_addr address);
    // The outcome of a poll that ended before its fetch.
    PollOutcome failed(PollFailure failure) const;

private:
    std::chrono::steady_clock::time_point start_;
    Deadline deadline_; // every wait of the poll, made once as it starts
    PollTarget target_;
    PollSettings settings_;
};

// Both steps: GET http://HOST/xml on the target's port, then its values. Never raises: every
// failure is in the outcome, with its kind.
PollOutcome pollDevice(const PollTarget& target, const PollSettings& settings = {});
