#include "app/InputBarrier.h"

#include <QByteArray>
#include <QWindow>

// Without xcb (Windows): the call is queued in Qt's own queue, as on the offscreen platform. Input
// that the system still holds for the program and that Qt has not read yet may come after it.
InputBarrier::InputBarrier() = default;

InputBarrier::~InputBarrier() = default;

void InputBarrier::after(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool InputBarrier::nativeEventFilter(const QByteArray&, void*, qintptr*)
{
    return false;
}

void InputBarrier::release(uint32_t) { }
