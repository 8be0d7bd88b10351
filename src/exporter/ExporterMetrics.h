// The exporter's own metrics: what it has probed, how long that took, and the process.
#pragma once

#include "views/DevicePoll.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Why a probe request was answered without a probe. Busy is the last: the table closes on it.
enum class Rejection { BadRequest, Forbidden, Busy };

struct RejectionRow {
    Rejection why;
    const char* reason; // the counter's label
};

// In the enum's order, as the counters are indexed by it.
inline constexpr std::array kRejections = {
    RejectionRow { Rejection::BadRequest, "bad_request" },
    RejectionRow { Rejection::Forbidden, "forbidden" },
    RejectionRow { Rejection::Busy, "busy" },
};

constexpr bool everyRejectionAtItsIndex()
{
    for (size_t i = 0; i < kRejections.size(); ++i) {
        if (static_cast<size_t>(kRejections[i].why) != i)
            return false;
    }
    return static_cast<size_t>(Rejection::Busy) + 1 == kRejections.size();
}
static_assert(everyRejectionAtItsIndex(), "one row a rejection, in the enum's order");

// Why a probe request was closed without an answer: nobody would read one.
enum class Drop { ClientGone, Expired };

struct DropRow {
    Drop why;
    const char* reason; // the counter's label
};

inline constexpr std::array kDrops = {
    DropRow { Drop::ClientGone, "client_gone" },
    DropRow { Drop::Expired, "expired" },
};
static_assert(static_cast<size_t>(kDrops[0].why) == 0 && static_cast<size_t>(kDrops[1].why) == 1
        && kDrops.size() == 2,
    "one row a drop, in the enum's order");

class ExpositionWriter;

class ExporterMetrics {
public:
    ExporterMetrics();

    // Upper bounds of the probe duration histogram, in seconds.
    static constexpr std::array<double, 12> kBuckets
        = { 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5 };

    // A probe that went nowhere (its address was not allowed) is not counted here.
    void probeFinished(DeviceKind device, bool success, double seconds);
    void rejected(Rejection why);
    void dropped(Drop why) { ++dropped_[static_cast<size_t>(why)]; }
    // The server's connections: open now, and closed at once past --max-connections.
    void connectionOpened() { ++connectionsOpen_; }
    void connectionClosed() { --connectionsOpen_; }
    int64_t connectionsOpen() const { return connectionsOpen_.load(); }
    void connectionRefused() { ++connectionsRefused_; }
    // A TLS connection closed as it sent nothing within the first-byte deadline.
    void connectionSilent() { ++connectionsSilent_; }
    // Requests answered 429 by the web configuration's rate_limit.
    void rateLimited() { ++rateLimited_; }

    // Every own metric and the process metrics, as exposition text.
    std::string exposition(int probesInFlight) const;

private:
    void writeServerCounters(ExpositionWriter& w) const;

    mutable std::mutex mutex_;
    // [deviceKindIndex][success]
    std::vector<std::array<uint64_t, 2>> probes_;
    std::array<uint64_t, kBuckets.size()> buckets_ {}; // not cumulative
    uint64_t count_ = 0;
    double sum_ = 0;
    std::array<uint64_t, kRejections.size()> rejected_ {}; // [Rejection]
    // Counted on every event loop at once: atomics, not the mutex.
    std::array<std::atomic<uint64_t>, kDrops.size()> dropped_ {};
    std::atomic<int64_t> connectionsOpen_ { 0 };
    std::atomic<uint64_t> connectionsRefused_ { 0 };
    std::atomic<uint64_t> connectionsSilent_ { 0 };
    std::atomic<uint64_t> rateLimited_ { 0 };
};

// What /proc says of this process; zeros where it cannot be read.
struct ProcessStats {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double openFds = 0;
    double maxFds = 0;
    double startTimeSeconds = 0; // since the epoch
};
ProcessStats readProcessStats();
