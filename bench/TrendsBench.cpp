// The trends' two costs on the user-interface thread, with a full day of history: recording one
// sensor-meter poll, and one live update of the trend window on its 24-hour range.
#include "OffscreenWindow.h"
#include "TargetMain.h"
#include "app/MyMain.h"
#include "app/TrendChart.h"
#include "app/TrendWindow.h"
#include "app/Trends.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorHistory.h"
#include "views/SensorTable.h"
#include "views/TrendSeries.h"

#include <QApplication>
#include <fstream>
#include <string>

namespace {

Trends* theTrends = nullptr;
Trends& benchTrends()
{
    return *theTrends;
}

constexpr int kDay = 86400;

double residentMb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    }
    return 0;
}
int64_t benchNow = 1'700'000'000'000;

// The value texts of one poll: a slow curve per sensor, as a meter sends them.
void setPollTexts(int64_t k)
{
    for (int i = 0; i < 8; ++i) {
        char v[32];
        std::snprintf(v, sizeof v, "%.1f", 20 + i + (k * (i + 3) % 97) / 10.0);
        SensorValues[i] = v;
        SensorNames[i] = "Sensor " + std::to_string(i);
        SensorL[i] = "10";
        SensorH[i] = "60";
    }
}

void BM_RecordPoll_History(benchmark::State& state)
{
    SensorHistory h;
    std::array<std::string, 8> raws;
    SensorPollInput rows;
    int64_t t = 0;
    const auto record = [&] {
        for (int i = 0; i < 8; ++i) {
            raws[i] = std::to_string(20 + i) + "." + std::to_string(t % 10);
            rows[i] = { "Living room", raws[i], "10", "60", 0.0L };
        }
        h.recordPoll(t++ * 1000, rows);
    };
    for (int k = 0; k < kDay; ++k)
        record();
    for (auto _ : state)
        record(); // the ring is full: every record also drops the oldest poll
}

// The reduction alone, without the chart: a day of one sensor into 800 columns.
void BM_Reduce_24h(benchmark::State& state)
{
    const SensorHistory& h = benchTrends().history();
    TrendSeries out;
    for (auto _ : state) {
        const int64_t t1 = h.timeAt(h.size() - 1);
        reduceTrend(h, 0, t1 - kHistorySpanMs, t1, 800, out);
    }
}

void BM_RecordPoll_FromTheWindow(benchmark::State& state)
{
    Trends& trends = benchTrends();
    // The recording alone: with the trend window open each poll also updates it (measured below).
    trends.window()->hide();
    int64_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setPollTexts(k++);
        benchNow += 1000;
        state.ResumeTiming();
        trends.recordSensors(); // the controls read, the ring, the bands, the window told
    }
    trends.window()->show();
}

void BM_LiveUpdate_24h(benchmark::State& state)
{
    TrendWindow* w = benchTrends().window();
    for (auto _ : state) {
        state.PauseTiming();
        benchNow += 1000;
        state.ResumeTiming();
        w->refresh();
    }
    state.counters["points"] = static_cast<double>(w->shownValues().points.size());
}

// One poll as the open window meets it: the poll recorded (not timed), the chart brought up to
// date and what it changed painted.
void BM_LiveUpdateAndPaint_24h(benchmark::State& state)
{
    Trends& trends = benchTrends();
    TrendWindow* w = trends.window();
    int64_t k = kDay;
    for (auto _ : state) {
        state.PauseTiming();
        setPollTexts(k++);
        benchNow += 1000;
        w->hide(); // so that the recording does not refresh it
        trends.recordSensors();
        w->show();
        QApplication::processEvents();
        state.ResumeTiming();
        w->refresh();
        QApplication::processEvents();
    }
}

// The whole chart painted again, as after a resize or an uncovered window.
void BM_FullPaint_24h(benchmark::State& state)
{
    TrendChart* chart = benchTrends().window()->chart();
    for (auto _ : state)
        chart->repaint();
}

BENCHMARK(BM_RecordPoll_History)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reduce_24h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordPoll_FromTheWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveUpdate_24h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveUpdateAndPaint_24h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullPaint_24h)->Unit(benchmark::kMicrosecond);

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
    TrendWindow* w = trends.openWindow(0);
    w->setRangeMs(kTrendRangesMs[2]);
    QApplication::processEvents();
    std::printf("resident with the 24 h trend window open: %.1f MB\n", residentMb());
    std::printf("history: %zu polls, %.1f MB by its own count (bound %.1f MB)\n",
        trends.history().size(), trends.history().bytesUsed() / 1e6, kHistoryByteBudget / 1e6);
    return runWithTargets(argc, argv,
        {
            { "recording one poll (the ring alone)", "BM_RecordPoll_History", 10e-6 },
            { "recording one poll (from the window's arrays)", "BM_RecordPoll_FromTheWindow",
                10e-6 },
            { "one live chart update, 24 h of history", "BM_LiveUpdate_24h", 2e-3 },
            // Qt Charts took 7.1 ms for this on the machine of PERFORMANCE.md.
            { "one poll into the open 24 h chart, painted", "BM_LiveUpdateAndPaint_24h", 5e-3 },
            { "the 24 h chart painted whole (one frame)", "BM_FullPaint_24h", 16e-3 },
        });
}
