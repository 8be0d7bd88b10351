#include "app/Trends.h"

#include "app/MyMain.h"
#include "app/TrendWindow.h"
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "text/Errors.h"
#include "views/Numbers.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorDisplay.h"
#include "views/SensorTable.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <chrono>

namespace {

int64_t systemNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A number as the sensor display writes it, with the window's decimal separator.
QString shown(double value, char separator)
{
    return toQString(formatDisplayNumber(value, separator));
}

// offset x multiplier as the display reads them; none where the display shows "-" or raises.
std::optional<long double> correctionOf(TForm1& form, int i)
{
    if (!form.CB_S[i]->isChecked())
        return std::nullopt;
    try {
        return sensorCorrection(
            textOf(form.Offset_S[i]), textOf(form.Mult_S[i]), form.decimalSeparator());
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

Trends::Trends(TForm1& form)
    : form_(form)
    , now_(systemNowMs)
    , notifier_(std::make_unique<DesktopNotifier>())
    , dialogs_(std::make_unique<FileDialogs>())
{
    const QString hint = QStringLiteral("Double-click a sensor, or press %1, for its trend window")
                             .arg(QString::fromLatin1(kTrendShortcut));
    form.GridSensors->viewport()->installEventFilter(this);
    form.GridSensors->installEventFilter(this);
    form.GridSensors->setAccessibleDescription(hint);
    for (int i = 0; i < kSensorRows; ++i) {
        for (QLabel* label : { form.SName[i], form.Display_S[i] }) {
            label->installEventFilter(this);
            label->setAccessibleDescription(hint);
        }
    }
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(kTrendShortcut)), &form);
    shortcut->setObjectName(QStringLiteral("TrendShortcut"));
    connect(shortcut, &QShortcut::activated, this, [this] { openWindow(sensorWithFocus()); });
    // These run after the window's own handler of the click: a disconnect leaves a gap.
    connect(form.BtnConnectQuorix4600, &QPushButton::clicked, this, [this] {
        if (!ConnectedQuorix4600)
            recordSensorGap();
    });
    connect(form.BtnConnectRF4600, &QPushButton::clicked, this, [this] {
        if (!Connected4600RF)
            plugs_.recordGap(now());
    });
    form.setPollObserver(this);
}

Trends::~Trends()
{
    form_.setPollObserver(nullptr);
    delete window_.data();
}

void Trends::pollFinished(Panel panel, const PanelPollOutcome& outcome)
{
    if (panel == Panel::Quorix4600) {
        // A display refresh that stopped at a row still took the document: the poll counts.
        if (outcome.taken())
            recordSensors();
        else
            recordSensorGap();
    } else if (panel == Panel::RF4600) {
        if (outcome.result == PanelPollResult::Shown)
            plugs_.recordPoll(now(), PlugNames, PlugStates);
        else
            plugs_.recordGap(now());
    }
}

void Trends::setDialogs(std::unique_ptr<TrendDialogs> dialogs)
{
    dialogs_ = std::move(dialogs);
}

void Trends::recordSensors()
{
    // The history must never change how a poll ends, so nothing it raises leaves here.
    try {
        SensorPollInput rows;
        for (int i = 0; i < kHistorySensors; ++i)
            rows[i] = { SensorNames[i], SensorValues[i], SensorL[i], SensorH[i],
                correctionOf(form_, i) };
        history_.recordPoll(now(), rows);
        watchBands();
        emit recorded();
    } catch (...) {
    }
}

void Trends::recordSensorGap()
{
    try {
        history_.recordGap(now());
        emit recorded();
    } catch (...) {
    }
}

void Trends::watchBands()
{
    const size_t last = history_.size() - 1;
    bool any = false;
    for (int i = 0; i < kHistorySensors; ++i) {
        const std::optional<double> value = history_.deviceAt(last, i);
        if (!value)
            continue;
        const auto [l, h] = history_.limitsAt(last, i);
        const std::optional<BandCrossing> crossing = bands_[i].step(*value, bandOf(l, h));
        if (!crossing)
            continue;
        const QString unit = unitOf(i);
        const QString who = QStringLiteral("Sensor %1 %2").arg(i + 1).arg(nameOf(i));
        const QString valueText = shown(*value, decimalSeparator()) + QLatin1Char(' ') + unit;
        const QString limitText
            = shown(crossing->limit, decimalSeparator()) + QLatin1Char(' ') + unit;
        QString summary, body, line;
        if (crossing->to == BandPosition::Inside) {
            summary = who + QStringLiteral(" is back within its limits");
            body = valueText;
            line = who + QStringLiteral(": ") + valueText
                + QStringLiteral(", back within the limits");
        } else {
            const QString side = crossing->to == BandPosition::Above ? QStringLiteral("above")
                                                                     : QStringLiteral("below");
            summary = who + QStringLiteral(" is ") + side + QStringLiteral(" its limit");
            body = valueText + QStringLiteral(", limit ") + limitText;
            line = who + QStringLiteral(": ") + valueText + QStringLiteral(", ") + side
                + QStringLiteral(" the limit ") + limitText;
        }
        crossings_.push_back({ history_.timeAt(last), i, line });
        if (crossings_.size() > kCrossingListCapacity)
            crossings_.pop_front();
        any = true;
        if (notificationsOn_ && notifier_)
            notifier_->notify(summary, body);
    }
    if (any)
        emit crossingsChanged();
}

QString Trends::unitOf(int sensor) const
{
    return form_.Unit_S[sensor]->text();
}

QString Trends::nameOf(int sensor) const
{
    return toQString(SensorNames[sensor]);
}

int Trends::sensorWithFocus() const
{
    QWidget* focus = form_.focusWidget();
    for (int i = 0; i < kSensorRows; ++i) {
        if (focus == form_.CB_S[i] || focus == form_.Offset_S[i] || focus == form_.Mult_S[i]
            || focus == form_.Unit_S[i])
            return i;
    }
    return lastSensor_;
}

TrendWindow* Trends::window() const
{
    return window_;
}

TrendWindow* Trends::openWindow(int sensor)
{
    lastSensor_ = sensor;
    if (!window_) {
        window_ = new TrendWindow(*this, &form_);
        connect(this, &Trends::recorded, window_, &TrendWindow::refresh);
        connect(this, &Trends::crossingsChanged, window_, &TrendWindow::refreshCrossings);
    }
    window_->show();
    window_->showSensor(sensor);
    window_->raise();
    window_->activateWindow();
    return window_;
}

bool Trends::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == form_.GridSensors->viewport() || watched == form_.GridSensors) {
        QPoint pos = mouse->position().toPoint();
        if (watched == form_.GridSensors)
            pos = form_.GridSensors->viewport()->mapFrom(form_.GridSensors, pos);
        const int row = form_.GridSensors->rowAt(pos.y());
        if (row >= 0 && row < kSensorRows) {
            openWindow(row);
            return true;
        }
        return false;
    }
    for (int i = 0; i < kSensorRows; ++i) {
        if (watched == form_.SName[i] || watched == form_.Display_S[i]) {
            openWindow(i);
            return true;
        }
    }
    return false;
}
