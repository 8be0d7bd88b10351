// Probes as fibers on the event loop's own thread. A probe that waits for its device, a slot or
// its name lookup hands the thread back to the loop until the wait ends, so that a probe costs no
// thread of its own and no switch between threads, and a slow device holds only its own probe.
#pragma once

#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

struct event_base;

class LoopFibers {
public:
    // Fibers beyond these may run at once; a start past it fails.
    static constexpr size_t kMaxFibers = 8192;

    explicit LoopFibers(event_base* base);
    // Ends every fiber still running: each of its waits returns at once as run out, so that the
    // fiber unwinds. Before the loop itself is freed.
    ~LoopFibers();
    LoopFibers(const LoopFibers&) = delete;
    LoopFibers& operator=(const LoopFibers&) = delete;

    // Runs `body` on a new fiber until its first wait; the loop runs the rest. On the loop's
    // thread. false, and `body` not run, when no fiber can be made (no memory, too many).
    // What `body` raises is caught and dropped: let it answer its own failures.
    bool start(std::function<void()> body);
    size_t running() const { return live_.size(); }

private:
    struct Fiber;
    void resume(Fiber* fiber);
    void finish(Fiber* fiber);
    void* takeStack();
    void giveStack(void* stack);
    static void entry(boost::context::detail::transfer_t from);
    static void wake(int fd, short what, void* arg);

    event_base* base_;
    std::unordered_set<Fiber*> live_;
    std::vector<void*> spareStacks_;
    bool ending_ = false;
};
