// The notices of limit crossings: listed for the trend window, and sent as desktop notifications
// while the user has them on: through the freedesktop notification service on the session bus,
// or as a balloon of the program's tray icon where there is no D-Bus (Windows).
#pragma once

#include "app/CrossingTexts.h"
#include "app/TrendSource.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class Notifier {
public:
    virtual ~Notifier() = default;
    // Never blocks and never fails: without a bus or a service the notice is dropped.
    virtual void notify(const QString& summary, const QString& body) = 0;
};

class DesktopNotifier : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override;
};

struct CrossingNotice {
    int64_t timeMs;
    int sensor; // 0..7
    CrossingTexts texts;
};

// Off at the start, and never stored: the user switches the notifications on for this run.
class CrossingNotifier {
public:
    explicit CrossingNotifier(std::unique_ptr<Notifier> sender);

    // Lists each notice, the oldest going first past kCrossingListCapacity, and sends it while
    // the notifications are on.
    void post(const std::vector<CrossingNotice>& notices);
    const std::deque<CrossingEntry>& crossings() const { return crossings_; }

    bool isOn() const { return on_; }
    void setOn(bool on) { on_ = on; }
    void setSender(std::unique_ptr<Notifier> sender) { sender_ = std::move(sender); }

private:
    std::unique_ptr<Notifier> sender_;
    std::deque<CrossingEntry> crossings_;
    bool on_ = false;
};
