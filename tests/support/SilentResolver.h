// A resolver that answers nothing until released, as one behind a dead network. Each test keeps
// its own as a static, so that it outlives the lookups given up on.
#pragma once

#include "device/Resolver.h"

#include <condition_variable>
#include <mutex>

class SilentResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string&) override
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return open_; });
        return std::nullopt;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};
