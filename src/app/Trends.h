// The trends beside the main window: every poll goes into the history, each sensor's band is
// followed, the crossings are listed and notified, and the trend window opens on a double-click
// or the shortcut. The main window owns one and tells it of its polls; nothing here changes what
// the main window shows.
//
// Trends only wires its parts, each with one job: the recorder (views/PollRecorder.h), the
// notifier (Notifier.h), the launcher (TrendLauncher.h) and the window host (TrendWindowHost.h).
// It hears the polls and is what the trend window reads.
#pragma once

#include "app/MyMain.h"
#include "app/Notifier.h"
#include "app/TrendLauncher.h"
#include "app/TrendSource.h"
#include "app/TrendWindowHost.h"
#include "views/PollRecorder.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TrendWindow;

class Trends : public QObject, public PollObserver, public TrendSource {
public:
    // Watches `form` from beside it: its polls, its disconnects, the double-clicks, the
    // shortcut. Goes before the form does.
    explicit Trends(TForm1& form);
    ~Trends() override;

    // A poll is recorded before its error box opens: a fetch that fails leaves a gap; one whose
    // display refresh raises is recorded.
    void pollFinished(Panel panel, const PanelPollOutcome& outcome) override;
    // A disconnect leaves a gap in the panel's history.
    void panelDisconnected(Panel panel) override;
    // The module's sensor arrays as a poll whose values were taken, for tests and tools.
    void recordSensors();

    // Opens (or raises) the trend window on sensor 0..7; it stays open beside the main window.
    TrendWindow* openWindow(int sensor) { return host_.open(sensor); }
    TrendWindow* window() const { return host_.window(); }

    const SensorHistory& history() const override { return recorder_.history(); }
    const PlugLog& plugLog() const override { return recorder_.plugLog(); }
    const std::deque<CrossingEntry>& crossings() const override { return notifier_.crossings(); }
    QString unitOf(int sensor) const override;
    QString nameOf(int sensor) const override;
    char decimalSeparator() const override { return form_.decimalSeparator(); }
    bool notificationsOn() const override { return notifier_.isOn(); }
    void setNotificationsOn(bool on) override { notifier_.setOn(on); }
    int64_t now() const override { return now_(); }
    TrendDialogs& dialogs() override { return *dialogs_; }

    // Seams for tests and benchmarks.
    void setClock(std::function<int64_t()> nowMs) { now_ = std::move(nowMs); }
    void setNotifier(std::unique_ptr<Notifier> notifier)
    {
        notifier_.setSender(std::move(notifier));
    }
    void setDialogs(std::unique_ptr<TrendDialogs> dialogs) { dialogs_ = std::move(dialogs); }

private:
    void recordMeter(const PanelPollOutcome& outcome);
    SensorPollInput sensorRows() const;
    std::vector<CrossingNotice> noticesOf(const std::vector<SensorCrossing>& crossings) const;

    TForm1& form_;
    std::function<int64_t()> now_;
    PollRecorder recorder_;
    CrossingNotifier notifier_;
    std::unique_ptr<TrendDialogs> dialogs_;
    TrendWindowHost host_;
    TrendLauncher launcher_;
};
