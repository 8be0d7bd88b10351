// A name lookup that ends at a deadline. The system's resolver has no time-out of its own that a
// probe could set, so the wrapped lookup runs on a thread of its own, and one still unanswered at
// the deadline fails the probe instead of holding it past Prometheus's scrape time-out.
#pragma once

#include "device/Resolver.h"

#include <chrono>

class DeadlineResolver : public NameResolver {
public:
    // Lookups left running past their deadline, each on its thread, before new ones fail at
    // once: a resolver that never answers must not pile up a thread a probe.
    static constexpr int kMaxUnanswered = 256;

    // `inner` must outlive every lookup it is handed, also those given up on.
    DeadlineResolver(NameResolver& inner, std::chrono::steady_clock::time_point deadline)
        : inner_(inner)
        , deadline_(deadline)
    {
    }

    // The inner answer; raises Error(ErrorKind::HostNotFound) when the deadline comes first.
    std::optional<in_addr> lookup(const std::string& name) override;

    // Lookups still running (answered late or never), for tests.
    static int running();

private:
    NameResolver& inner_;
    std::chrono::steady_clock::time_point deadline_;
};
