#include "exporter/Fibers.h"

#include "device/Waits.h"

#include <boost/context/detail/fcontext.hpp>
#include <event2/event.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QUORIX_FIBER_ANNOTATIONS 1
#else
#define QUORIX_FIBER_ANNOTATIONS 0
#endif

namespace {

// A probe's deepest path (the client, the reading, the exposition, a log line) takes a few tens
// of kilobytes; only the pages touched become memory.
constexpr size_t kStackBytes = 256 * 1024;
// Stacks kept for the next fibers: a new mapping costs three system calls.
constexpr size_t kSpareStacks = 64;

size_t pageBytes()
{
    static const size_t bytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

short libeventEvents(short pollEvents)
{
    return static_cast<short>(
        ((pollEvents & POLLIN) ? EV_READ : 0) | ((pollEvents & POLLOUT) ? EV_WRITE : 0));
}

// The ASan runtime is told of every switch, so that it knows which stack is in use.
void startSwitch(void** fakeStack, const void* bottom, size_t size)
{
#if QUORIX_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
    (void)fakeStack, (void)bottom, (void)size;
#endif
}

void finishSwitch(void* fakeStack, const void** bottomOld, size_t* sizeOld)
{
#if QUORIX_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
#else
    (void)fakeStack, (void)bottomOld, (void)sizeOld;
#endif
}

// Boost.Context's switch: the registers a call must keep, no system call (a ucontext switch
// sets the signal mask each time, a system call of its own).
namespace fctx = boost::context::detail;

} // namespace

struct LoopFibers::Fiber final : Waits {
    Fiber(LoopFibers& loop, std::function<void()> body)
        : loop(loop)
        , body(std::move(body))
    {
    }

    bool waitFor(int fd, short events, int timeoutMs) override
    {
        if (timeoutMs == 0 || loop.ending_) {
            pollfd p { fd, events, 0 };
            return !loop.ending_ && ::poll(&p, 1, 0) > 0;
        }
        return suspend(fd, libeventEvents(events), timeoutMs);
    }

    bool sleepFor(int ms) override
    {
        if (ms > 0 && !loop.ending_)
            suspend(-1, 0, ms);
        return !loop.ending_;
    }

    // Back to the loop until the event or the time-out; true for the event.
    bool suspend(int fd, short what, int timeoutMs)
    {
        event_assign(wakeEvent, loop.base_, fd, what, &LoopFibers::wake, this);
        timeval tv { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
        event_add(wakeEvent, timeoutMs < 0 ? nullptr : &tv);
        void* fake = nullptr;
        startSwitch(&fake, callerBottom, callerSize);
        caller = fctx::jump_fcontext(caller, nullptr).fctx;
        finishSwitch(fake, &callerBottom, &callerSize);
        return !timedOut;
    }

    const void* stackBottom() const { return static_cast<char*>(stack) + pageBytes(); }

    LoopFibers& loop;
    std::function<void()> body;
    void* stack = nullptr; // the mapping, its guard page first
    event* wakeEvent = nullptr;
    fctx::fcontext_t context = nullptr; // the fiber where it stopped
    fctx::fcontext_t caller = nullptr; // where it was resumed from
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
    bool timedOut = false;
    bool ended = false;
};

LoopFibers::LoopFibers(event_base* base)
    : base_(base)
{
}

LoopFibers::~LoopFibers()
{
    ending_ = true;
    while (!live_.empty()) {
        Fiber* f = *live_.begin();
        event_del(f->wakeEvent);
        f->timedOut = true;
        resume(f);
    }
    for (void* stack : spareStacks_)
        ::munmap(stack, kStackBytes + pageBytes());
}

bool LoopFibers::start(std::function<void()> body)
{
    if (live_.size() >= kMaxFibers || ending_)
        return false;
    auto fiber = std::make_unique<Fiber>(*this, std::move(body));
    fiber->stack = takeStack();
    fiber->wakeEvent = event_new(base_, -1, 0, &LoopFibers::wake, fiber.get());
    if (!fiber->stack || !fiber->wakeEvent) {
        if (fiber->stack)
            giveStack(fiber->stack);
        if (fiber->wakeEvent)
            event_free(fiber->wakeEvent);
        return false;
    }
    // The stack grows down from the top of the mapping.
    fiber->context = fctx::make_fcontext(
        static_cast<char*>(fiber->stack) + pageBytes() + kStackBytes, kStackBytes, &entry);
    Fiber* f = fiber.release();
    live_.insert(f);
    resume(f);
    return true;
}

void LoopFibers::entry(fctx::transfer_t from)
{
    auto* f = static_cast<Fiber*>(from.data);
    f->caller = from.fctx;
    finishSwitch(nullptr, &f->callerBottom, &f->callerSize);
    try {
        f->body();
    } catch (...) {
    }
    f->body = nullptr;
    f->ended = true;
    // Nothing of this stack is used again: the runtime may forget its frames.
    startSwitch(nullptr, f->callerBottom, f->callerSize);
    fctx::jump_fcontext(f->caller, nullptr);
}

void LoopFibers::resume(Fiber* f)
{
    Waits* outer = Waits::currentOrNull();
    Waits::setCurrent(f);
    void* fake = nullptr;
    startSwitch(&fake, f->stackBottom(), kStackBytes);
    // Back here when the fiber waits (its context where it stopped) or ends.
    f->context = fctx::jump_fcontext(f->context, f).fctx;
    finishSwitch(fake, nullptr, nullptr);
    Waits::setCurrent(outer);
    if (f->ended)
        finish(f);
}

void LoopFibers::finish(Fiber* f)
{
    live_.erase(f);
    event_free(f->wakeEvent);
    giveStack(f->stack);
    delete f;
}

void LoopFibers::wake(int, short what, void* arg)
{
    auto* f = static_cast<Fiber*>(arg);
    f->timedOut = (what & (EV_READ | EV_WRITE)) == 0;
    f->loop.resume(f);
}

void* LoopFibers::takeStack()
{
    if (!spareStacks_.empty()) {
        void* stack = spareStacks_.back();
        spareStacks_.pop_back();
        return stack;
    }
    void* stack = ::mmap(nullptr, kStackBytes + pageBytes(), PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return nullptr;
    // A fiber that overruns its stack stops at the guard page instead of writing over memory.
    if (::mprotect(stack, pageBytes(), PROT_NONE) != 0) {
        ::munmap(stack, kStackBytes + pageBytes());
        return nullptr;
    }
    return stack;
}

void LoopFibers::giveStack(void* stack)
{
    if (spareStacks_.size() < kSpareStacks)
        spareStacks_.push_back(stack);
    else
        ::munmap(stack, kStackBytes + pageBytes());
}
