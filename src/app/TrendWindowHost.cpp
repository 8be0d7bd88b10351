/*
 * Keeps at most one trend window for the host and passes opens and updates to it through a
 * QPointer, which reads null again once the window is destroyed, so the next open makes a new one.
 */
#include "app/TrendWindowHost.h"

#include "app/TrendWindow.h"

TrendWindowHost::TrendWindowHost(TrendSource& source, QWidget& parent)
    : source_(source)
    , parent_(parent)
{
}

TrendWindowHost::~TrendWindowHost()
{
    // If the parent destroyed the window first, the pointer is null and this does nothing.
    delete window_.data();
}

TrendWindow* TrendWindowHost::open(int sensor)
{
    lastSensor_ = sensor;
    if (!window_)
        window_ = new TrendWindow(source_, &parent_);
    window_->show();
    window_->showSensor(sensor);
    window_->raise();
    window_->activateWindow();
    return window_;
}

TrendWindow* TrendWindowHost::window() const
{
    return window_;
}

void TrendWindowHost::refresh()
{
    if (window_)
        window_->refresh();
}

void TrendWindowHost::refreshCrossings()
{
    if (window_)
        window_->refreshCrossings();
}
