/*
 * Switches listeners on and off by how busy the loops' threads are. add() registers the loops, the
 * first of which keeps listening throughout, and running() ties each to its thread's CPU clock. A
 * timer on the first loop turns CPU time into shares, asks the policy, and passes a change to the
 * other loops through their toggle events.
 */
#include "exporter/LoopListeners.h"

#include <pthread.h>

namespace {

double secondsOf(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

timeval timevalOf(std::chrono::milliseconds ms)
{
    return { static_cast<time_t>(ms.count() / 1000),
        static_cast<suseconds_t>((ms.count() % 1000) * 1000) };
}

} // namespace

LoopListeners::~LoopListeners()
{
    // event_free also takes the event off its base, so the bases must still exist here.
    if (sampler_)
        event_free(sampler_);
    for (const auto& m : members_) {
        if (m->toggle)
            event_free(m->toggle);
    }
}

bool LoopListeners::add(event_base* base, evconnlistener* listener)
{
    // On the heap, so that the pointer handed to the toggle event stays valid when members_ grows.
    auto m = std::make_unique<Member>();
    m->owner = this;
    m->base = base;
    m->listener = listener;
    const bool first = members_.empty();
    if (first) {
        ++listening_;
    } else {
        m->toggle = event_new(base, -1, 0, &LoopListeners::onToggle, m.get());
        if (!m->toggle)
            return false;
        m->wanted = false;
        evconnlistener_disable(listener);
    }
    members_.push_back(std::move(m));
    // A lone loop has nothing to switch, so the timer starts with the second, and only once.
    if (members_.size() == 2) {
        sampler_
            = event_new(members_.front()->base, -1, EV_PERSIST, &LoopListeners::onSample, this);
        const timeval every = timevalOf(ListeningLoops::kSampleInterval);
        if (!sampler_ || event_add(sampler_, &every) != 0)
            return false;
    }
    return true;
}

// Call on the loop's own thread, since pthread_self() picks the clock. Until then sample() skips
// this loop, counting it as idle.
void LoopListeners::running(size_t loop)
{
    Member& m = *members_.at(loop);
    if (::pthread_getcpuclockid(::pthread_self(), &m.clock) != 0)
        return;
    m.lastCpu = cpuSeconds(m);
    m.clockReady = true;
}

double LoopListeners::cpuSeconds(Member& m) const
{
    timespec t {};
    ::clock_gettime(m.clock, &t);
    return secondsOf(t);
}

void LoopListeners::onSample(evutil_socket_t, short, void* arg)
{
    static_cast<LoopListeners*>(arg)->sample();
}

void LoopListeners::sample()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double wall = secondsOf(now) - secondsOf(lastWall_);
    const bool first = lastWall_.tv_sec == 0 && lastWall_.tv_nsec == 0;
    lastWall_ = now;
    double firstBusy = 0;
    double allBusy = 0;
    for (size_t i = 0; i < members_.size(); ++i) {
        Member& m = *members_[i];
        if (!m.clockReady)
            continue;
        const double cpu = cpuSeconds(m);
        const double busy = cpu - m.lastCpu;
        m.lastCpu = cpu;
        allBusy += busy;
        if (i == 0)
            firstBusy = busy;
    }
    // The first round has no earlier time to measure from and only sets the baselines.
    if (first || wall <= 0)
        return;
    // With 0.095 s of CPU over 0.1 s of wall time the first loop's share is 0.95, past kBusy.
    switch (policy_.sample(firstBusy / wall, allBusy / wall)) {
    case ListeningLoops::Change::Widen:
        want(true);
        break;
    case ListeningLoops::Change::Narrow:
        want(false);
        break;
    case ListeningLoops::Change::None:
        break;
    }
}

void LoopListeners::want(bool on)
{
    for (size_t i = 1; i < members_.size(); ++i) {
        // Set before the event is activated, so that onToggle finds the new value.
        members_[i]->wanted = on;
        event_active(members_[i]->toggle, EV_TIMEOUT, 0);
    }
    listening_ = on ? members_.size() : 1;
}

// A listener is the loop's own: libevent's listeners are switched on their own loop's thread.
void LoopListeners::onToggle(evutil_socket_t, short, void* arg)
{
    auto* m = static_cast<Member*>(arg);
    if (m->wanted)
        evconnlistener_enable(m->listener);
    else
        evconnlistener_disable(m->listener);
}
