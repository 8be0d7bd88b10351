/*
 * Puts a probe's deadline on a name lookup: the lookup runs on a detached thread, and the caller
 * waits on an event descriptor until the thread writes to it or the time is up. Both sides share
 * one PendingLookup, and a process-wide count bounds the lookups still running, abandoned ones
 * included.
 */
#include "exporter/DeadlineResolver.h"

#include "exporter/ProbeWaits.h"
#include "text/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> runningLookups { 0 };

// The lookup's thread says it is done through an event descriptor, which a probe on a fiber can
// wait for without holding the loop's thread.
struct PendingLookup {
    PendingLookup()
        : answered(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~PendingLookup()
    {
        if (answered >= 0)
            ::close(answered);
    }
    PendingLookup(const PendingLookup&) = delete;
    PendingLookup& operator=(const PendingLookup&) = delete;

    const int answered;
    std::mutex mutex;
    bool done = false;
    std::optional<in_addr> address;
};

} // namespace

int DeadlineResolver::running()
{
    return runningLookups.load();
}

std::optional<in_addr> DeadlineResolver::lookup(const std::string& name)
{
    // Adding first and testing the old value keeps two callers from both taking the last place.
    if (runningLookups.fetch_add(1) >= kMaxUnanswered) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound,
            "too many name lookups are unanswered: the resolver does not answer");
    }
    // Owned by both sides: a caller that gives up leaves the thread a descriptor that is still
    // open.
    auto pending = std::make_shared<PendingLookup>();
    if (pending->answered < 0) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound, "no event descriptor for the name lookup of " + name);
    }
    try {
        // The thread can outlast this call, so it copies `name`, and the inner resolver it refers
        // to must outlive it.
        std::thread([pending, &inner = inner_, name] {
            std::optional<in_addr> address;
            try {
                address = inner.lookup(name);
            } catch (...) {
            }
            {
                std::lock_guard lock(pending->mutex);
                pending->address = address;
                pending->done = true;
            }
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(pending->answered, &one, sizeof one);
            // Given back here and not when the caller gives up, so an abandoned lookup still
            // counts.
            runningLookups.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound, "no thread for the name lookup of " + name);
    }
    // Rounded up: 0.4 ms left waits 1 ms, not 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    ProbeWaits::current().waitFor(
        pending->answered, POLLIN, std::max(0, static_cast<int>(left.count())));
    std::lock_guard lock(pending->mutex);
    // `done` decides, not how the wait ended, so an answer that came in at the last moment still
    // counts.
    if (!pending->done)
        throw Error(ErrorKind::HostNotFound,
            "the name lookup of " + name + " did not answer within the probe's deadline");
    return pending->address;
}
