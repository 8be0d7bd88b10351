// The 59 look-ups of a sensor meter poll: GetTagValue against std::string::find of the open and
// the close tag from the start, the plain way to do the same. And the whole reading of a meter
// (59 tags) and of a gateway (35 tags) in one pass against the plain method tag by tag.
#include "Documents.h"
#include "RatioMain.h"
#include "device/DeviceDocument.h"
#include "support/PlainTagValue.h"
#include "views/DocumentReading.h"

namespace {

// Times the same work twice on the same document, once through GetTagValue, readSensorTable or
// readGateway and once through plainTagValue, so that main can compare the two. The templates
// lookups and reading hold the timed loops; the BM_ functions only choose a document and a method
// for them. Documents come from function-local statics, fetched as arguments before the loop
// starts, so building them is not timed.
template <bool Ours> void lookups(benchmark::State& state, const std::string& doc)
{
    const auto tags = meterPollTags();
    for (auto _ : state) {
        for (const auto& tag : tags) {
            // Ours is a template argument, so the choice is settled at compile time. Either way
            // the making and freeing of v is timed.
            std::string v = Ours ? GetTagValue(doc, tag) : plainTagValue(doc, tag);
            benchmark::DoNotOptimize(v);
        }
    }
    // A nominal count, two searches of the whole document per tag: 3000 bytes and 59 tags make
    // 3000 * 59 * 2 = 354000 bytes an iteration. Both variants use it, so their byte rates differ
    // only as their times do.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * doc.size() * tags.size() * 2));
}

const std::string& doc3k()
{
    // Built at the first call and kept to the end of the program, so the reference stays valid and
    // repeated runs of a benchmark share one document.
    static const std::string d = meterDocument3k();
    return d;
}
const std::string& doc1m()
{
    static const std::string d = meterDocument1m();
    return d;
}

void BM_Lookups3k_Ours(benchmark::State& s)
{
    lookups<true>(s, doc3k());
}
void BM_Lookups3k_Plain(benchmark::State& s)
{
    lookups<false>(s, doc3k());
}
void BM_Lookups1m_Ours(benchmark::State& s)
{
    lookups<true>(s, doc1m());
}
void BM_Lookups1m_Plain(benchmark::State& s)
{
    lookups<false>(s, doc1m());
}

// The readings as the plain method fills them, tag after tag.
SensorTableReading plainSensorTable(const std::string& doc)
{
    SensorTableReading r;
    for (int i = 0; i < kMeterSensors; ++i) {
        SensorTexts& s = r.sensors[static_cast<size_t>(i)];
        // The index is the tag's suffix: i = 2 looks up n2, t2, min2, max2, h2, l2 and s2. Seven
        // tags for each of 8 sensors and the three below make the 59.
        const std::string n = std::to_string(i);
        s.name = plainTagValue(doc, "n" + n);
        s.value = plainTagValue(doc, "t" + n);
        s.min = plainTagValue(doc, "min" + n);
        s.max = plainTagValue(doc, "max" + n);
        s.h = plainTagValue(doc, "h" + n);
        s.l = plainTagValue(doc, "l" + n);
        s.type = plainTagValue(doc, "s" + n);
    }
    r.date = plainTagValue(doc, "date");
    r.time = plainTagValue(doc, "time");
    r.firmware = plainTagValue(doc, "fw");
    return r;
}

GatewayReading plainGateway(const std::string& doc)
{
    GatewayReading r;
    // Two tags a plug: 16 plugs give 32, and date, time and fw bring it to 35.
    for (int i = 0; i < kGatewayPlugs; ++i) {
        PlugTexts& p = r.plugs[static_cast<size_t>(i)];
        const std::string n = std::to_string(i);
        p.name = plainTagValue(doc, "n" + n);
        p.state = plainTagValue(doc, "t" + n);
    }
    r.date = plainTagValue(doc, "date");
    r.time = plainTagValue(doc, "time");
    r.firmware = plainTagValue(doc, "fw");
    return r;
}

template <typename Read> void reading(benchmark::State& state, const std::string& doc, Read read)
{
    for (auto _ : state) {
        // The reading is built and destroyed in each iteration, so the cost of its texts is part
        // of the time.
        auto r = read(doc);
        benchmark::DoNotOptimize(r);
    }
    // Counts the document once per reading, also for the plain method that scans it tag by tag, so
    // the two byte rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

const std::string& gateway3k()
{
    static const std::string d = gatewayDocument3k();
    return d;
}
const std::string& gateway1m()
{
    static const std::string d = gatewayDocument1m();
    return d;
}

SensorTableReading oursSensorTable(const std::string& doc)
{
    return readSensorTable(doc);
}
GatewayReading oursGateway(const std::string& doc)
{
    return readGateway(doc);
}

void BM_SensorTable3k_Ours(benchmark::State& s)
{
    reading(s, doc3k(), oursSensorTable);
}
void BM_SensorTable3k_Plain(benchmark::State& s)
{
    reading(s, doc3k(), plainSensorTable);
}
void BM_SensorTable1m_Ours(benchmark::State& s)
{
    reading(s, doc1m(), oursSensorTable);
}
void BM_SensorTable1m_Plain(benchmark::State& s)
{
    reading(s, doc1m(), plainSensorTable);
}
void BM_Gateway3k_Ours(benchmark::State& s)
{
    reading(s, gateway3k(), oursGateway);
}
void BM_Gateway3k_Plain(benchmark::State& s)
{
    reading(s, gateway3k(), plainGateway);
}
void BM_Gateway1m_Ours(benchmark::State& s)
{
    reading(s, gateway1m(), oursGateway);
}
void BM_Gateway1m_Plain(benchmark::State& s)
{
    reading(s, gateway1m(), plainGateway);
}

BENCHMARK(BM_Lookups3k_Ours);
BENCHMARK(BM_Lookups3k_Plain);
BENCHMARK(BM_Lookups1m_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookups1m_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorTable3k_Ours);
BENCHMARK(BM_SensorTable3k_Plain);
BENCHMARK(BM_SensorTable1m_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorTable1m_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gateway3k_Ours);
BENCHMARK(BM_Gateway3k_Plain);
BENCHMARK(BM_Gateway1m_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gateway1m_Plain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Each row names its two benchmarks by function name, the numerator first. The compiler does
    // not check these strings, so a renamed BM_ function needs its row changed too.
    return runWithRatios(argc, argv,
        {
            { "59 look-ups, 3 KB document: GetTagValue / plain find", "BM_Lookups3k_Ours",
                "BM_Lookups3k_Plain", 0.5 },
            { "59 look-ups, 1 MB document: GetTagValue / plain find", "BM_Lookups1m_Ours",
                "BM_Lookups1m_Plain", 0.5 },
            { "meter reading, 3 KB: readSensorTable / plain find", "BM_SensorTable3k_Ours",
                "BM_SensorTable3k_Plain", 0.15 },
            { "meter reading, 1 MB: readSensorTable / plain find", "BM_SensorTable1m_Ours",
                "BM_SensorTable1m_Plain", 0.15 },
            { "gateway reading, 3 KB: readGateway / plain find", "BM_Gateway3k_Ours",
                "BM_Gateway3k_Plain", 0.15 },
            { "gateway reading, 1 MB: readGateway / plain find", "BM_Gateway1m_Ours",
                "BM_Gateway1m_Plain", 0.15 },
        });
}
