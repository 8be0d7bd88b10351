// How a poll waits: for its device's socket, for its name lookup, for a free slot. Outside a
// program's fibers a wait blocks the calling thread; a fiber puts its own waits in force while it
// runs, so that a waiting poll hands the thread back to its event loop.
#pragma once

#include "device/Connection.h"

class Waits : public SocketWaiter {
public:
    // false also when the wait was cut short because the loop is ending.
    bool waitFor(SocketHandle fd, short events, int timeoutMs) override = 0;
    // false when cut short before `ms` passed.
    virtual bool sleepFor(int ms) = 0;

    // The waits in force on this thread: a fiber's, or the blocking ones.
    static Waits& current();
    // For a fiber runtime as it switches: null puts the blocking waits back.
    static void setCurrent(Waits* waits);
    static Waits* currentOrNull();
};

// A wake-up that any thread may give and a poll may wait for with the current waits, or a loop
// with poll() on its handle: an event descriptor (a loopback socket pair on Windows), as a fiber
// can wait only for a socket or descriptor.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // false when no descriptor could be had; then it can be neither given nor waited for.
    bool usable() const { return fd_ != kNoSocket; }
    void give();
    // Waits at most timeoutMs (0 or more) for the wake-up; the caller reads its own state after.
    void waitFor(int timeoutMs) const;
    // For a loop's own poll(): readable from the first give() until take().
    SocketHandle fd() const { return fd_; }
    void take();

private:
    SocketHandle fd_ = kNoSocket;
    // What give() writes to: the same event descriptor, or the pair's other socket.
    SocketHandle giveEnd_ = kNoSocket;
};

// TCP connections whose waits are the current ones, a fiber's or the blocking ones.
Connector& waitingConnector();
