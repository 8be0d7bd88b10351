// The 59 look-ups of a sensor meter poll: GetTagValue against std::string::find of the open and
// the close tag from the start, the plain way to do the same.
#include "Documents.h"
#include "RatioMain.h"
#include "device/DeviceDocument.h"
#include "support/PlainTagValue.h"

namespace {

template <bool Ours> void lookups(benchmark::State& state, const std::string& doc)
{
    const auto tags = meterPollTags();
    for (auto _ : state) {
        for (const auto& tag : tags) {
            std::string v = Ours ? GetTagValue(doc, tag) : plainTagValue(doc, tag);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * doc.size() * tags.size() * 2));
}

const std::string& doc3k()
{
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

BENCHMARK(BM_Lookups3k_Ours);
BENCHMARK(BM_Lookups3k_Plain);
BENCHMARK(BM_Lookups1m_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookups1m_Plain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runWithRatios(argc, argv,
        {
            { "59 look-ups, 3 KB document: GetTagValue / plain find", "BM_Lookups3k_Ours",
                "BM_Lookups3k_Plain", 0.5 },
            { "59 look-ups, 1 MB document: GetTagValue / plain find", "BM_Lookups1m_Ours",
                "BM_Lookups1m_Plain", 0.5 },
        });
}
