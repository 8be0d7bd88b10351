// One sensor meter tick into the window, offscreen, from a fetched document to the repainted
// window, beside its parts: the 59 look-ups, setting the texts, and painting.
#include "Documents.h"
#include "OffscreenWindow.h"
#include "RatioMain.h"
#include "app/MyMain.h"
#include "device/DeviceDocument.h"
#include "views/SensorTable.h"

#include <QApplication>

namespace {

// Feeds prepared documents to one real form and times a tick and its parts. A tick benchmark puts
// docA or docB into DeviceXml, showTick takes it up and sets the display, and paintPending lets Qt
// paint what changed. form, docA and docB are filled by main before any benchmark runs.
TForm1* form;
std::string docA, docB;

void paintPending()
{
    QCoreApplication::processEvents();
}

// What a poll does after its fetch.
void showTick()
{
    TakeQuorix4600();
    form->showQuorix4600();
    form->refreshSensorDisplay();
}

void BM_Tick_LookupsOnly(benchmark::State& state)
{
    const auto tags = meterPollTags();
    DeviceXml = docA;
    for (auto _ : state) {
        for (const auto& t : tags) {
            std::string v = GetTagValue(t);
            benchmark::DoNotOptimize(v);
        }
    }
}

// Every other tick brings other values, so every text changes and gets painted.
void BM_Tick_Changed(benchmark::State& state)
{
    bool flip = false;
    for (auto _ : state) {
        // flip starts false and turns before it is tested, so the ticks take docA, docB, docA and
        // so on.
        DeviceXml = (flip = !flip) ? docA : docB;
        showTick();
        paintPending();
    }
}

void BM_Tick_ChangedWithoutPainting(benchmark::State& state)
{
    bool flip = false;
    for (auto _ : state) {
        DeviceXml = (flip = !flip) ? docA : docB;
        showTick();
    }
    // Paints what the loop left queued, after the timing has ended, so that it does not fall to
    // the next benchmark.
    paintPending();
}

void BM_Tick_Unchanged(benchmark::State& state)
{
    // Shows and paints docA once untimed, so the first timed tick already finds its texts on the
    // window.
    DeviceXml = docA;
    showTick();
    paintPending();
    for (auto _ : state) {
        DeviceXml = docA;
        showTick();
        paintPending();
    }
}

void BM_Tick_RepaintWholeWindow(benchmark::State& state)
{
    for (auto _ : state)
        form->repaint();
}

BENCHMARK(BM_Tick_LookupsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Changed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_ChangedWithoutPainting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_RepaintWholeWindow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    OffscreenWindow window(argc, argv);
    form = &window.form();
    docA = meterDocument3k();
    // Needs docA filled first. Up to 2000 bytes of it follow the other document, so a tag found in
    // both parts comes twice, the other value first.
    docB = sim::meterDocument(777.7, 1765870500) + docA.substr(0, 2000);
    return runWithRatios(argc, argv,
        {
            { "tick with unchanged texts / its look-ups alone", "BM_Tick_Unchanged",
                "BM_Tick_LookupsOnly", 2.0 },
            { "tick with changed texts / its look-ups alone", "BM_Tick_Changed",
                "BM_Tick_LookupsOnly", 0 },
            { "setting changed texts (no paint) / whole tick", "BM_Tick_ChangedWithoutPainting",
                "BM_Tick_Changed", 0 },
            { "repainting the whole window / whole changed tick", "BM_Tick_RepaintWholeWindow",
                "BM_Tick_Changed", 0 },
        });
}
