// What the trend window shows and asks for, as the trends beside the main window provide it: the
// window depends on this, not on who records the polls.
#pragma once

#include "views/SensorHistory.h"

#include <QString>
#include <cstdint>
#include <deque>

class QWidget;

struct CrossingEntry {
    int64_t timeMs;
    int sensor; // 0..7
    QString text; // "Sensor 2 Outside: 31.2 °C, above the limit 30"
};
// The crossings the window lists; the oldest go first past this.
inline constexpr size_t kCrossingListCapacity = 1000;

// The save dialog and the error box of the exports, behind a seam so that tests never block.
class TrendDialogs {
public:
    virtual ~TrendDialogs() = default;
    // The chosen path, or an empty text when the user cancels.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& suggested)
        = 0;
    virtual void showError(QWidget* parent, const QString& text) = 0;
};

class FileDialogs : public TrendDialogs {
public:
    QString saveFileName(QWidget* parent, const QString& title, const QString& suggested) override;
    void showError(QWidget* parent, const QString& text) override;
};

class TrendSource {
public:
    virtual ~TrendSource() = default;
    virtual const SensorHistory& history() const = 0;
    virtual const PlugLog& plugLog() const = 0;
    virtual const std::deque<CrossingEntry>& crossings() const = 0;
    // The unit and name a sensor's row shows now.
    virtual QString unitOf(int sensor) const = 0;
    virtual QString nameOf(int sensor) const = 0;
    // The separator the sensor display writes numbers with.
    virtual char decimalSeparator() const = 0;
    virtual int64_t now() const = 0;
    virtual bool notificationsOn() const = 0;
    virtual void setNotificationsOn(bool on) = 0;
    virtual TrendDialogs& dialogs() = 0;
};
