// Runs a call after the input the window system already holds for the program: the clicks and
// close requests made while a blocking call held the thread come first, so that a decision taken
// in the call sees them.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QWindow;
struct xcb_connection_t;

class InputBarrier : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    InputBarrier();
    ~InputBarrier() override;

    // Queues `call`: it runs from the event loop, never inside this function, once every event
    // that the window system had generated for the program before this call has been delivered.
    // Calls run in the order they were queued; those still waiting when the barrier goes never
    // run.
    virtual void after(std::function<void()> call);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void prepare();
    void release(uint32_t upTo);

    // On X11: the events of one connection arrive in the order the server made them, so a
    // message that the program sends itself through the server comes after every press,
    // release and close request the server had made by then, whether or not the plugin's
    // reader thread has read them yet.
    bool prepared_ = false;
    xcb_connection_t* connection_ = nullptr;
    uint32_t atom_ = 0;
    std::unique_ptr<QWindow> target_;
    uint32_t lastSent_ = 0;
    std::deque<std::pair<uint32_t, std::function<void()>>> waiting_;
};
