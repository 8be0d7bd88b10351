// One exporter probe of a sensor meter over loopback (the fetch by the probe's own client, the
// reading and the exposition text) against the floor of the same fetch: a raw socket that
// connects, writes the same request bytes and reads the whole answer. Both open a new connection
// each time, as every probe does.
#include "Documents.h"
#include "LoopbackServer.h"
#include "RatioMain.h"
#include "device/DeviceDocument.h"
#include "device/HttpClient.h"
#include "exporter/Probe.h"
#include "exporter/ProbeMetrics.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void BM_Probe_Ours(benchmark::State& state)
{
    const ProbeTarget target { "127.0.0.1", meterServer3k().port(), DeviceKind::Meter };
    const AllowList allow = *AllowList::parse(AllowList::kDefault);
    const PollSettings settings;
    size_t bytes = 0;
    for (auto _ : state) {
        ProbeResult r = runProbe(target, allow, settings);
        const auto* outcome = std::get_if<PollOutcome>(&r);
        if (!outcome || !outcome->succeeded()) {
            state.SkipWithError("probe failed");
            break;
        }
        std::string text = probeExposition(*outcome);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["exposition_bytes"] = static_cast<double>(bytes);
}

void BM_Probe_RawFetchFloor(benchmark::State& state)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(meterServer3k().port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    HttpClient forRequest;
    forRequest.setHost("127.0.0.1");
    const std::string request = forRequest.requestFor(kDevicePath);
    std::string buf(meterServer3k().answer().size(), '\0');
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0
            || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL)
                != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            state.SkipWithError("raw fetch failed");
            break;
        }
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got != buf.size()) {
            state.SkipWithError("raw fetch cut short");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
}

// The reading and the exposition text alone, for where the time of a probe goes.
void BM_Probe_ReadAndFormatOnly(benchmark::State& state)
{
    PollOutcome outcome;
    outcome.result = PolledDocument { meterDocument3k(), readSensorTable(meterDocument3k()) };
    outcome.durationSeconds = 0.0012;
    for (auto _ : state) {
        std::string text = probeExposition(outcome);
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_Probe_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe_ReadAndFormatOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Probe_RawFetchFloor)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    meterServer3k();
    return runWithRatios(argc, argv,
        {
            { "probe of a 3 KB meter (fetch, read, format) / raw fetch", "BM_Probe_Ours",
                "BM_Probe_RawFetchFloor", 1.3 },
        });
}
