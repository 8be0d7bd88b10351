// The libevent side of ListeningLoops: the first loop samples every loop's busy time (its
// thread's CPU time) and switches the others' listeners on and off, each on its own thread.
#pragma once

#include "exporter/ListeningLoops.h"

#include <atomic>
#include <ctime>
#include <event2/event.h>
#include <event2/listener.h>
#include <memory>
#include <vector>

class LoopListeners {
public:
    LoopListeners() = default;
    LoopListeners(const LoopListeners&) = delete;
    LoopListeners& operator=(const LoopListeners&) = delete;
    ~LoopListeners();

    // Before any loop runs, in the loops' order: the first's listener stays on, the others' are
    // switched off until the first is busy. False when the loop's events cannot be made.
    bool add(event_base* base, evconnlistener* listener);
    // On each loop's own thread, before its loop runs.
    void running(size_t loop);
    // How many loops listen now; from any thread.
    size_t listening() const { return listening_.load(); }

private:
    struct Member {
        LoopListeners* owner = nullptr;
        event_base* base = nullptr;
        evconnlistener* listener = nullptr;
        event* toggle = nullptr; // on its own loop: switches its listener to `wanted`
        std::atomic<bool> wanted { true };
        std::atomic<bool> clockReady { false };
        clockid_t clock {};
        double lastCpu = 0;
    };
    static void onSample(evutil_socket_t, short, void* arg);
    static void onToggle(evutil_socket_t, short, void* arg);
    void sample();
    void want(bool on);
    double cpuSeconds(Member& m) const;

    std::vector<std::unique_ptr<Member>> members_;
    event* sampler_ = nullptr; // on the first loop
    timespec lastWall_ {};
    ListeningLoops policy_;
    std::atomic<size_t> listening_ { 0 };
};
