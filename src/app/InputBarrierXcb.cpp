#include "app/InputBarrier.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr char kMarkerAtom[] = "_QUORIX_INPUT_BARRIER";

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

InputBarrier::InputBarrier() = default;

// Made at the first call rather than with the window: two round trips to the X server and a
// window of its own that the start-up need not wait for.
void InputBarrier::prepare()
{
    if (prepared_)
        return;
    prepared_ = true;
    connection_ = x11Connection();
    if (!connection_)
        return;
    const auto cookie = xcb_intern_atom(connection_, 0, sizeof kMarkerAtom - 1, kMarkerAtom);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    if (reply) {
        atom_ = reply->atom;
        std::free(reply);
    }
    if (!atom_) {
        connection_ = nullptr;
        return;
    }
    // A window of its own, never shown, that the markers are sent to.
    target_ = std::make_unique<QWindow>();
    target_->create();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

InputBarrier::~InputBarrier()
{
    if (connection_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void InputBarrier::after(std::function<void()> call)
{
    prepare();
    if (!connection_) {
        // Elsewhere (offscreen, the tests) input is posted into Qt's own queue, which keeps its
        // order: a call queued now runs after it.
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        return;
    }
    waiting_.emplace_back(++lastSent_, std::move(call));
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(target_->winId());
    event.type = atom_;
    event.data.data32[0] = lastSent_;
    // With no event mask the server hands the event to the window's creator: this program.
    xcb_send_event(connection_, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
        reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

bool InputBarrier::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* marker = static_cast<const xcb_client_message_event_t*>(message);
    if (marker->type != atom_ || marker->window != static_cast<xcb_window_t>(target_->winId()))
        return false;
    release(marker->data.data32[0]);
    return true;
}

void InputBarrier::release(uint32_t upTo)
{
    // The plugin turns the events before the marker into Qt events that it delivers before the
    // next posted call, so the calls are posted rather than run from inside its event handling.
    while (!waiting_.empty() && waiting_.front().first <= upTo) {
        QMetaObject::invokeMethod(this, std::move(waiting_.front().second), Qt::QueuedConnection);
        waiting_.pop_front();
    }
}
