// What the window costs while it sits polling: both panels connected to the simulator (a
// separate process, its CPU not counted), the trends recording each poll, nothing clicked. One
// iteration is one second of the event loop; its time is the CPU the process used in it.
#include "ChildProcess.h"
#include "OffscreenWindow.h"
#include "TargetMain.h"
#include "app/MyMain.h"
#include "app/Trends.h"
#include "app/WidgetText.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

namespace {

TForm1* theForm = nullptr;

double processCpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdleSecond_BothPanels(benchmark::State& state)
{
    if (!theForm->TimerRF4600->isActive() || !theForm->TimerQuorix4600->isActive()) {
        state.SkipWithError("a panel is not connected");
        return;
    }
    for (auto _ : state) {
        const double before = processCpuSeconds();
        runEventLoopFor(1000);
        state.SetIterationTime(processCpuSeconds() - before);
    }
}

BENCHMARK(BM_IdleSecond_BothPanels)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// "ADDR:PORT" from the simulator's "rf ADDR:PORT" line.
bool connectPanel(ChildProcess& sim, const char* label, QLineEdit* address, HttpClient& client,
    QPushButton* button)
{
    const std::optional<std::string> target = sim.waitForWordAfter(std::string(label) + " ", 5000);
    const size_t colon = target ? target->rfind(':') : std::string::npos;
    if (colon == std::string::npos)
        return false;
    setText(address, target->substr(0, colon));
    client.setPort(static_cast<uint16_t>(std::stoi(target->substr(colon + 1))));
    button->click();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir logs;
    ChildProcess sim({ DEVICE_SIM_PATH, "--rf", "127.0.0.2:0", "--meter", "127.0.0.3:0" },
        logs.filePath("sim.log").toStdString());
    OffscreenWindow window(argc, argv);
    TForm1& form = window.form();
    Trends trends(form);
    theForm = &form;
    if (!connectPanel(sim, "rf", form.IP_RF4600, form.IdHTTP1, form.BtnConnectRF4600)
        || !connectPanel(
            sim, "meter", form.IP_Quorix4600, form.IdHTTP2, form.BtnConnectQuorix4600)) {
        std::fprintf(stderr, "the simulator did not say its ports:\n%s\n", sim.output().c_str());
        return 1;
    }
    runEventLoopFor(3000); // the first polls, the connections kept alive
    // 4.6 ms before the trend chart became the program's own; the goal, 1 ms (0.1 % of a
    // core), is not met: see PERFORMANCE.md.
    return runWithTargets(argc, argv,
        { { "one second polling both panels (CPU time)",
            "BM_IdleSecond_BothPanels/iterations:20/manual_time", 5e-3 } });
}
