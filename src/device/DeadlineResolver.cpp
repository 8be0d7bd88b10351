/*
 * Puts a time limit on a name lookup that can't be interrupted, by running it on a detached thread
 * and waiting for it only until the deadline. Caller and thread share a PendingLookup, and a
 * process-wide counter limits how many threads can be stuck at once.
 */
#include "device/DeadlineResolver.h"

#include "device/Waits.h"
#include "text/Errors.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> runningLookups { 0 };

// The lookup's thread says it is done through a wake-up, which a probe on a fiber can wait for
// without holding the loop's thread.
struct PendingLookup {
    WakeSignal answered;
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
    // Adding first and testing the previous count claims a slot in one step, so two callers can't
    // both take the last one. Every failure before the thread starts gives the slot back.
    if (runningLookups.fetch_add(1) >= kMaxUnanswered) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound,
            "too many name lookups are unanswered: the resolver does not answer");
    }
    // Shared ownership keeps this alive for a thread that finishes after the caller has given up.
    auto pending = std::make_shared<PendingLookup>();
    if (!pending->answered.usable()) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound, "no event descriptor for the name lookup of " + name);
    }
    try {
        // The name is copied, but the inner resolver is held by reference and must outlive lookups
        // that were given up on.
        std::thread([pending, &inner = inner_, name] {
            std::optional<in_addr> address;
            try {
                // An exception leaving the thread would end the program; caught here, it reads as
                // no address.
                address = inner.lookup(name);
            } catch (...) {
            }
            {
                std::lock_guard lock(pending->mutex);
                pending->address = address;
                pending->done = true;
            }
            pending->answered.give();
            // The slot is freed when the lookup itself ends, not when its caller times out.
            runningLookups.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound, "no thread for the name lookup of " + name);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    // The result of the wait is not used: `done` decides, so an answer that lands just at the
    // deadline still counts.
    pending->answered.waitFor(std::max(0, static_cast<int>(left.count())));
    std::lock_guard lock(pending->mutex);
    if (!pending->done)
        throw Error(ErrorKind::HostNotFound,
            "the name lookup of " + name + " did not answer within the poll's deadline");
    return pending->address;
}
