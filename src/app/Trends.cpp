/*
 * Turns what the form reports into history, crossing notices and window updates. A meter poll runs
 * through recordMeter, which reads the module's global sensor arrays, records them, posts the
 * crossings found and then refreshes the window; a gateway poll is only recorded. The window gets
 * its data back from this same object through the TrendSource calls.
 */
#include "app/Trends.h"

#include "app/WidgetText.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <QLineEdit>
#include <chrono>

namespace {

int64_t systemNowMs()
{
    using namespace std::chrono;
    // Wall-clock time, so it can jump when the system clock is set.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Trends::Trends(TForm1& form)
    : form_(form)
    , now_(systemNowMs)
    , notifier_(std::make_unique<DesktopNotifier>())
    , dialogs_(std::make_unique<FileDialogs>())
    , host_(*this, form)
    , launcher_(form)
{
    connect(&launcher_, &TrendLauncher::openRequested, this, [this](int s) { host_.open(s); });
    connect(&launcher_, &TrendLauncher::reopenRequested, this, [this] { host_.reopen(); });
    form.setPollObserver(this);
}

Trends::~Trends()
{
    // The form outlives this object and must not be left with a pointer to it.
    form_.setPollObserver(nullptr);
}

void Trends::panelDisconnected(Panel panel)
{
    // The history must never change how a click ends, so nothing it raises leaves here.
    try {
        if (panel == Panel::Quorix4600) {
            recorder_.recordMeterGap(now());
            host_.refresh();
        } else if (panel == Panel::RF4600) {
            // No window refresh here: the chart shows sensors, not plugs.
            recorder_.recordGatewayGap(now());
        }
    } catch (...) {
    }
}

void Trends::pollFinished(Panel panel, const PanelPollOutcome& outcome)
{
    if (panel == Panel::Quorix4600)
        recordMeter(outcome);
    else if (panel == Panel::RF4600)
        recorder_.recordGatewayPoll(now(), outcome, PlugNames, PlugStates);
}

void Trends::recordSensors()
{
    recordMeter(PanelPollOutcome {});
}

void Trends::recordMeter(const PanelPollOutcome& outcome)
{
    // The history must never change how a poll ends, so nothing it raises leaves here.
    try {
        const std::vector<SensorCrossing> crossings
            = recorder_.recordMeterPoll(now(), outcome, sensorRows());
        if (!crossings.empty()) {
            // crossings() hands out the notifier's list, so the post has to come before the window
            // refreshes its crossings.
            notifier_.post(noticesOf(crossings));
            host_.refreshCrossings();
        }
        host_.refresh();
    } catch (...) {
    }
}

SensorPollInput Trends::sensorRows() const
{
    SensorPollInput rows;
    // The correction is taken along with the value, as it stands at this poll.
    for (int i = 0; i < kHistorySensors; ++i)
        rows[i] = { SensorNames[i], SensorValues[i], SensorL[i], SensorH[i],
            form_.sensorCorrection(i) };
    return rows;
}

std::vector<CrossingNotice> Trends::noticesOf(const std::vector<SensorCrossing>& crossings) const
{
    std::vector<CrossingNotice> notices;
    // Each text is composed now, with the name, unit and decimal separator in force at this poll.
    for (const SensorCrossing& c : crossings)
        notices.push_back({ c.timeMs, c.sensor,
            crossingTexts(c.sensor, nameOf(c.sensor), unitOf(c.sensor), c.value, c.crossing,
                decimalSeparator()) });
    return notices;
}

QString Trends::unitOf(int sensor) const
{
    return form_.Unit_S[sensor]->text();
}

QString Trends::nameOf(int sensor) const
{
    return toQString(SensorNames[sensor]);
}
