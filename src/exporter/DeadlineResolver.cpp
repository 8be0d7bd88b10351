#include "exporter/DeadlineResolver.h"

#include "text/Errors.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> runningLookups { 0 };

struct PendingLookup {
    std::mutex mutex;
    std::condition_variable answered;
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
    if (runningLookups.fetch_add(1) >= kMaxUnanswered) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound,
            "too many name lookups are unanswered: the resolver does not answer");
    }
    auto pending = std::make_shared<PendingLookup>();
    try {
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
            pending->answered.notify_one();
            runningLookups.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        runningLookups.fetch_sub(1);
        throw Error(ErrorKind::HostNotFound, "no thread for the name lookup of " + name);
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_until(lock, deadline_, [&] { return pending->done; }))
        throw Error(ErrorKind::HostNotFound,
            "the name lookup of " + name + " did not answer within the probe's deadline");
    return pending->address;
}
