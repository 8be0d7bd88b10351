// The trends beside the main window: it records every poll into the history, follows each
// sensor's band, sends the notifications and opens the trend window. The main window owns one
// and calls it at its poll hooks; nothing here changes what the main window shows.
#pragma once

#include "app/Notifier.h"
#include "app/TrendWindow.h"
#include "views/LimitBand.h"
#include "views/SensorHistory.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>

class TForm1;
class TrendWindow;
class TrendDialogs;

// The key that opens the trend window of the sensor whose display row has the focus.
inline constexpr const char* kTrendShortcut = "Ctrl+T";

struct CrossingEntry {
    int64_t timeMs;
    int sensor; // 0..7
    QString text; // "Sensor 2 Outside: 31.2 °C, above the limit 30"
};
// The crossings the window lists; the oldest go first past this.
inline constexpr size_t kCrossingListCapacity = 1000;

class Trends : public QObject {
    Q_OBJECT

public:
    explicit Trends(TForm1& form);
    ~Trends() override;

    // The poll routines run through these, so that a poll is recorded before its error box
    // opens. A fetch that fails leaves a gap; one whose display refresh raises is recorded.
    void runSensorPoll(void (*poll)());
    void runPlugPoll(void (*poll)());

    // Opens (or raises) the trend window on sensor 0..7; it stays open beside the main window.
    TrendWindow* openWindow(int sensor);
    TrendWindow* window() const { return window_; }

    const SensorHistory& history() const { return history_; }
    const PlugLog& plugLog() const { return plugs_; }
    const std::deque<CrossingEntry>& crossings() const { return crossings_; }
    // The unit and name a sensor's row shows now, for the window.
    QString unitOf(int sensor) const;
    QString nameOf(int sensor) const;

    bool notificationsOn() const { return notificationsOn_; }
    void setNotificationsOn(bool on) { notificationsOn_ = on; }

    // Seams for tests and benchmarks.
    void setClock(std::function<int64_t()> nowMs) { now_ = std::move(nowMs); }
    int64_t now() const { return now_(); }
    void setNotifier(std::unique_ptr<Notifier> notifier) { notifier_ = std::move(notifier); }
    void setDialogs(std::unique_ptr<TrendDialogs> dialogs);
    TrendDialogs& dialogs() { return *dialogs_; }
    // The recording of one successful sensor poll from the module's value arrays.
    void recordSensors();

signals:
    void recorded();
    void crossingsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recordSensorGap();
    void watchBands();
    int sensorWithFocus() const;

    TForm1& form_;
    SensorHistory history_;
    PlugLog plugs_;
    std::array<BandWatch, kHistorySensors> bands_;
    std::deque<CrossingEntry> crossings_;
    bool notificationsOn_ = false;
    std::function<int64_t()> now_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<TrendDialogs> dialogs_;
    QPointer<TrendWindow> window_;
    int lastSensor_ = 0;
};
