/*
 * Arms a one-shot read event with a time-out: first bytes just disarm it, while the deadline tells
 * the owner and frees the connection. The watch itself lives until end().
 */
#include "exporter/FirstBytes.h"

FirstBytes* FirstBytes::watch(event_base* base, evhttp_connection* connection, evutil_socket_t fd,
    std::chrono::milliseconds deadline, OnSilent onSilent, void* owner)
{
    auto* w = new FirstBytes(connection, onSilent, owner);
    w->event_ = event_new(base, fd, EV_READ, &FirstBytes::onEvent, w);
    const timeval tv { static_cast<time_t>(deadline.count() / 1000),
        static_cast<suseconds_t>((deadline.count() % 1000) * 1000) };
    if (!w->event_ || event_add(w->event_, &tv) != 0) {
        end(w);
        return nullptr;
    }
    return w;
}

void FirstBytes::end(FirstBytes* watch)
{
    if (!watch)
        return;
    if (watch->event_)
        event_free(watch->event_);
    delete watch;
}

void FirstBytes::onEvent(evutil_socket_t, short what, void* arg)
{
    auto* w = static_cast<FirstBytes*>(arg);
    event_free(w->event_);
    // Keeps end() from freeing the event a second time.
    w->event_ = nullptr;
    if (!(what & EV_TIMEOUT))
        return;
    // Comes first, as freeing the connection leads to end(), which deletes `w`.
    w->onSilent_(w->owner_);
    // Its close callback ends the watch.
    evhttp_connection_free(w->connection_);
}
