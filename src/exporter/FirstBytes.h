// A new connection's first bytes, awaited for a short while: one that sends nothing within the
// deadline is closed, so that connections opened and left silent cannot pile up.
#pragma once

#include <chrono>
#include <event2/event.h>
#include <event2/http.h>

class FirstBytes {
public:
    using OnSilent = void (*)(void* owner);

    // Watches `connection`'s socket `fd`. At the deadline without a byte, calls onSilent(owner),
    // then frees the connection, whose close callback must end() the watch. Null when the watch
    // cannot be made; the connection then goes unwatched.
    static FirstBytes* watch(event_base* base, evhttp_connection* connection, evutil_socket_t fd,
        std::chrono::milliseconds deadline, OnSilent onSilent, void* owner);
    // The connection is closing: the watch goes with it.
    static void end(FirstBytes* watch);

    void* owner() const { return owner_; }

private:
    FirstBytes(evhttp_connection* connection, OnSilent onSilent, void* owner)
        : connection_(connection)
        , onSilent_(onSilent)
        , owner_(owner)
    {
    }
    static void onEvent(evutil_socket_t, short what, void* arg);

    evhttp_connection* connection_;
    OnSilent onSilent_;
    void* owner_;
    event* event_ = nullptr; // until the first bytes or the deadline
};
