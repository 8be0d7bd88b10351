// One refresh of the eight display rows, offscreen: the two number readers, the format and the
// captions. Measured once with new values each time (every caption changes) and once with the
// same values (captions compare equal and are not set again).
#include "OffscreenWindow.h"
#include "RatioMain.h"
#include "app/MyMain.h"
#include "views/SensorDisplay.h"
#include "views/SensorTable.h"

namespace {

void BM_DisplayRefresh_Changing(benchmark::State& state)
{
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i)
            SensorValues[i] = std::to_string(20 + i) + "." + std::to_string(n % 10);
        ++n;
        Form1->refreshSensorDisplay();
    }
}

void BM_DisplayRefresh_Unchanged(benchmark::State& state)
{
    for (int i = 0; i < 8; ++i)
        SensorValues[i] = "21.5";
    for (auto _ : state)
        Form1->refreshSensorDisplay();
}

void BM_NumberReadersAndFormat(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            std::string s = sensorDisplayCaption("1234.5678", "1.5", "2", "W", '.');
            benchmark::DoNotOptimize(s);
        }
    }
}

BENCHMARK(BM_DisplayRefresh_Changing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayRefresh_Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumberReadersAndFormat)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    OffscreenWindow window(argc, argv);
    return runWithRatios(argc, argv,
        {
            { "display refresh, unchanged / changing captions", "BM_DisplayRefresh_Unchanged",
                "BM_DisplayRefresh_Changing", 0 },
            { "numbers alone / display refresh with changing captions", "BM_NumberReadersAndFormat",
                "BM_DisplayRefresh_Changing", 0 },
        });
}
