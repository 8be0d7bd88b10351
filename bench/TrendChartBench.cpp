// One live update of a trend window on its 24-hour range with a full day of history: the
// window's own chart beside the Qt Charts one it replaces, both on the same history, each
// update painted as the screen would get it.
#include "OffscreenWindow.h"
#include "OldTrendWindow.h"
#include "RatioMain.h"
#include "app/MyMain.h"
#include "app/TrendChart.h"
#include "app/TrendWindow.h"
#include "app/Trends.h"
#include "views/SensorTable.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <fstream>

namespace {

// Records a day of polls into one Trends on a simulated clock, opens both windows on it and times
// the refresh and paint of each. The globals carry the state: main fills the pointers, while
// benchNow and pollNumber run on through all benchmarks, so each added poll is new and one second
// later than the last, whichever window is measured.
constexpr int kDay = 86400;
int64_t benchNow = 1'700'000'000'000;
Trends* theTrends = nullptr;
TrendWindow* newWindow = nullptr;
old_chart::TrendWindow* oldWindow = nullptr;
int64_t pollNumber = 0;

void setPollTexts(int64_t k)
{
    for (int i = 0; i < 8; ++i) {
        char v[32];
        // k * (i + 3) % 97 lies in 0 to 96, so a value stays between 20 + i and 9.6 above it,
        // inside the limits 10 and 60. Poll 30 of sensor 2 gives 150 % 97 = 53 and the text 27.3.
        std::snprintf(v, sizeof v, "%.1f", 20 + i + (k * (i + 3) % 97) / 10.0);
        SensorValues[i] = v;
        SensorNames[i] = "Sensor " + std::to_string(i);
        SensorL[i] = "10";
        SensorH[i] = "60";
    }
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

template <typename Window> void appendAndPaint(benchmark::State& state, Window* w)
{
    for (auto _ : state) {
        state.PauseTiming();
        setPollTexts(pollNumber++);
        // The clock moves before the poll is recorded, or the poll would carry the time of the
        // last one.
        benchNow += 1000;
        theTrends->recordSensors(); // neither window hears it: they are not the host's
        state.ResumeTiming();
        w->refresh();
        settle();
    }
}

void BM_AppendPaint_Own(benchmark::State& state)
{
    appendAndPaint(state, newWindow);
}

void BM_AppendPaint_QtCharts(benchmark::State& state)
{
    appendAndPaint(state, oldWindow);
}

void BM_FullPaint_Own(benchmark::State& state)
{
    for (auto _ : state)
        newWindow->chart()->repaint();
}

void BM_FullPaint_QtCharts(benchmark::State& state)
{
    // A scroll area paints on its viewport, so that is the widget to repaint. The search by object
    // name stays outside the timed loop.
    auto* view = oldWindow->findChild<QAbstractScrollArea*>(QStringLiteral("TrendChart"));
    for (auto _ : state)
        view->viewport()->repaint();
}

void appendAndPaint_once()
{
    setPollTexts(pollNumber++);
    benchNow += 1000;
    theTrends->recordSensors();
    newWindow->refresh();
    const QRect r = newWindow->chart()->lastChange().boundingRect();
    std::printf("one poll repaints %dx%d at %d,%d of %dx%d\n", r.width(), r.height(), r.x(), r.y(),
        newWindow->chart()->width(), newWindow->chart()->height());
    settle();
}

BENCHMARK(BM_AppendPaint_Own)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendPaint_QtCharts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullPaint_Own)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullPaint_QtCharts)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    OffscreenWindow window(argc, argv);
    Trends trends(window.form());
    theTrends = &trends;
    trends.setClock([] { return benchNow; });
    for (int k = 0; k < kDay; ++k) {
        setPollTexts(k);
        benchNow += 1000;
        trends.recordSensors();
    }
    // The loop ended at k = 86399, so the curves go on at 86400 without repeating a poll.
    pollNumber = kDay;
    newWindow = new TrendWindow(trends, &window.form());
    oldWindow = new old_chart::TrendWindow(trends, &window.form());
    // The casts are needed because a braced list in a range-for must have one element type.
    for (QWidget* w : { static_cast<QWidget*>(newWindow), static_cast<QWidget*>(oldWindow) })
        w->show();
    newWindow->setRangeMs(kTrendRangesMs[2]);
    oldWindow->setRangeMs(old_chart::kTrendRangesMs[2]);
    settle();
    appendAndPaint_once();
    std::printf("points drawn: own %zu, Qt Charts %zu\n", newWindow->shownValues().points.size(),
        oldWindow->shownValues().points.size());
    return runWithRatios(argc, argv,
        {
            { "append one poll and paint, 24 h (own chart / Qt Charts)", "BM_AppendPaint_Own",
                "BM_AppendPaint_QtCharts", 1.0 },
            { "full paint of the chart, 24 h (own chart / Qt Charts)", "BM_FullPaint_Own",
                "BM_FullPaint_QtCharts", 0 },
        });
}
