// The trends beside the main window: it records every poll into the history, follows each
// sensor's band, sends the notifications and opens the trend window. The main window owns one
// and calls it at its poll hooks; nothing here changes what the main window shows.
#pragma once

#include "app/MyMain.h"
#include "app/Notifier.h"
#include "app/TrendSource.h"
#include "views/LimitBand.h"
#include "views/SensorHistory.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>

class TrendWindow;

// The key that opens the trend window of the sensor whose display row has the focus.
inline constexpr const char* kTrendShortcut = "Ctrl+T";

class Trends : public QObject, public PollObserver, public TrendSource {
    Q_OBJECT

public:
    // Watches `form` from beside it: its polls, the double-clicks, the shortcut. Goes before
    // the form does.
    explicit Trends(TForm1& form);
    ~Trends() override;

    // A poll is recorded before its error box opens: a fetch that fails leaves a gap; one whose
    // display refresh raises is recorded.
    void pollFinished(Panel panel, const PanelPollOutcome& outcome) override;

    // Opens (or raises) the trend window on sensor 0..7; it stays open beside the main window.
    TrendWindow* openWindow(int sensor);
    TrendWindow* window() const;

    const SensorHistory& history() const override { return history_; }
    const PlugLog& plugLog() const override { return plugs_; }
    const std::deque<CrossingEntry>& crossings() const override { return crossings_; }
    QString unitOf(int sensor) const override;
    QString nameOf(int sensor) const override;
    char decimalSeparator() const override { return form_.decimalSeparator(); }

    bool notificationsOn() const override { return notificationsOn_; }
    void setNotificationsOn(bool on) override { notificationsOn_ = on; }

    // Seams for tests and benchmarks.
    void setClock(std::function<int64_t()> nowMs) { now_ = std::move(nowMs); }
    int64_t now() const override { return now_(); }
    void setNotifier(std::unique_ptr<Notifier> notifier) { notifier_ = std::move(notifier); }
    void setDialogs(std::unique_ptr<TrendDialogs> dialogs);
    TrendDialogs& dialogs() override { return *dialogs_; }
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
