// The one trend window beside the main window: made when it is first asked for, raised when asked
// again, kept up to date while it exists, and gone with its host.
#pragma once

#include <QPointer>

class QWidget;
class TrendSource;
class TrendWindow;

class TrendWindowHost {
public:
    // The window reads `source` and sits on `parent`; both outlive the host.
    TrendWindowHost(TrendSource& source, QWidget& parent);
    ~TrendWindowHost();
    TrendWindowHost(const TrendWindowHost&) = delete;
    TrendWindowHost& operator=(const TrendWindowHost&) = delete;

    // Shows the window (made the first time) on sensor 0..7 and brings it to the front.
    TrendWindow* open(int sensor);
    // The same, on the sensor it was opened on last.
    TrendWindow* reopen() { return open(lastSensor_); }
    // The window, once made; nullptr before.
    TrendWindow* window() const;

    // After each recorded poll, and after new crossings: the window follows, if there is one.
    void refresh();
    void refreshCrossings();

private:
    TrendSource& source_;
    QWidget& parent_;
    QPointer<TrendWindow> window_;
    int lastSensor_ = 0;
};
