// Our exporter beside Prometheus's blackbox exporter, each probing the same simulated meter over
// loopback: ours reads and reports every value, blackbox only fetches the document and checks it
// for "<t1>". Both are started here on 127.0.0.1 and ephemeral ports and driven the same way: one
// probe at a time, each on a new connection, in interleaved rounds (the order rotating). The
// latency ratio is the median of the per-round ratios of median latencies; the CPU time per probe
// is each exporter's utime + stime over its own batches, from /proc.
//   bench_blackbox [--rounds=N] [--probes=N]   (Google Benchmark's flags are ignored)
//   bench_blackbox --one-loop [--rounds=N] [--probes=N]
//     Ours with its default loops (one a core) beside ours with --threads 1, driven alike: at a
//     rate this low the default should cost what one loop costs. The CPU ratio is the median of
//     the rounds' ratios.
#include "HttpGet.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kBlackbox = "/usr/bin/prometheus-blackbox-exporter";
constexpr double kLatencyTarget = 0.5;
constexpr double kCpuTarget = 0.1;
constexpr double kOneLoopCpuTarget = 1.1;
constexpr int kWarmUpProbes = 100;
constexpr int kProbeTimeoutMs = 10000;
constexpr int kStartTimeoutMs = 10000;

using Clock = std::chrono::steady_clock;

struct Exporter {
    std::string name;
    ChildProcess* process;
    uint16_t port;
    std::string path; // the probe request
    std::string success; // the line of a successful probe
    double cpuSeconds = 0; // over its batches
    int probes = 0;
    std::vector<double> allMs {};
    double roundCpu = 0; // in the last batch
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p / 100 * v.size())));
    return v[std::min(rank, v.size()) - 1];
}

// One probe; its latency in ms, or a negative number after printing why it failed.
double probeOnce(const Exporter& e)
{
    const auto start = Clock::now();
    const load::HttpAnswer a = load::httpGet("127.0.0.1", e.port, e.path, kProbeTimeoutMs);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (a.status != 200 || a.body.find("\n" + e.success + "\n") == std::string::npos) {
        std::fprintf(stderr, "bench_blackbox: a probe of %s failed: %s\n%s\n", e.name.c_str(),
            a.status ? ("HTTP " + std::to_string(a.status)).c_str() : a.error.c_str(),
            a.body.substr(0, 2000).c_str());
        return -1;
    }
    return ms;
}

// A batch of `n` probes: their latencies, the exporter's CPU time counted; empty on a failure.
std::vector<double> batch(Exporter& e, int n)
{
    std::vector<double> ms;
    const double cpu0 = e.process->cpuSeconds();
    for (int i = 0; i < n; ++i) {
        const double t = probeOnce(e);
        if (t < 0)
            return {};
        ms.push_back(t);
    }
    e.roundCpu = e.process->cpuSeconds() - cpu0;
    e.cpuSeconds += e.roundCpu;
    e.probes += n;
    e.allMs.insert(e.allMs.end(), ms.begin(), ms.end());
    return ms;
}

int intFlag(int argc, char** argv, const char* name, int fallback)
{
    const size_t size = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, size) == 0)
            return std::max(1, std::atoi(argv[i] + size));
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = intFlag(argc, argv, "--rounds=", 10);
    const int perBatch = intFlag(argc, argv, "--probes=", 200);
    bool oneLoop = false;
    for (int i = 1; i < argc; ++i)
        oneLoop = oneLoop || std::strcmp(argv[i], "--one-loop") == 0;
    if (!oneLoop && ::access(kBlackbox, X_OK) != 0) {
        std::fprintf(stderr,
            "bench_blackbox: %s is missing: scripts/bench installs prometheus-blackbox-exporter\n",
            kBlackbox);
        return 1;
    }
    char dirTemplate[] = "/tmp/bench-blackbox.XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    struct RemoveDir {
        std::string path;
        ~RemoveDir() { std::filesystem::remove_all(path); }
    } removeDir { dir };

    ChildProcess sim(
        { DEVICE_SIM_PATH, "--meters", "1", "--base", "127.0.0.1:0" }, dir + "/sim.log");
    const auto meter = sim.waitForWordAfter("meter ", kStartTimeoutMs);
    ChildProcess ours({ EXPORTER_PATH, "--listen", "127.0.0.1:0" }, dir + "/ours.log");
    const auto oursAt = ours.waitForWordAfter("listening on http://", kStartTimeoutMs);
    std::ofstream(dir + "/blackbox.yml") << "modules:\n"
                                            "  quorix_t1:\n"
                                            "    prober: http\n"
                                            "    timeout: 4s\n"
                                            "    http:\n"
                                            "      preferred_ip_protocol: ip4\n"
                                            "      fail_if_body_not_matches_regexp: [\"<t1>\"]\n";
    ChildProcess blackbox(oneLoop
            ? std::vector<std::string> { EXPORTER_PATH, "--listen", "127.0.0.1:0", "--threads",
                "1" }
            : std::vector<std::string> { kBlackbox, "--config.file=" + dir + "/blackbox.yml",
                "--web.listen-address=127.0.0.1:0" },
        dir + "/blackbox.log");
    const auto blackboxAt = blackbox.waitForWordAfter(
        oneLoop ? "listening on http://" : "msg=\"Listening on\" address=", kStartTimeoutMs);
    if (!meter || !oursAt || !blackboxAt) {
        std::fprintf(stderr, "bench_blackbox: a program did not start:\n%s\n%s\n%s\n",
            sim.output().c_str(), ours.output().c_str(), blackbox.output().c_str());
        return 1;
    }
    const auto portOf = [](const std::string& hostPort) {
        return static_cast<uint16_t>(std::stoul(hostPort.substr(hostPort.rfind(':') + 1)));
    };

    std::vector<Exporter> exporters = {
        { "quorix4600-exporter", &ours, portOf(*oursAt),
            "/probe?target=" + load::percentEncoded(*meter) + "&device=meter",
            "quorix_probe_success 1" },
        { "blackbox", &blackbox, portOf(*blackboxAt),
            "/probe?module=quorix_t1&target=" + load::percentEncoded("http://" + *meter + "/xml"),
            "probe_success 1" },
    };
    if (oneLoop)
        exporters[1] = { "ours, --threads 1", &blackbox, portOf(*blackboxAt), exporters[0].path,
            exporters[0].success };
    std::printf("Probing the meter at %s through each exporter: %d rounds of %d probes each, one "
                "at a time, a new connection each\n",
        meter->c_str(), rounds, perBatch);
    for (Exporter& e : exporters) {
        for (int i = 0; i < kWarmUpProbes; ++i) {
            if (probeOnce(e) < 0)
                return 1;
        }
    }

    std::vector<double> latencyRatios;
    std::vector<double> cpuRatios;
    for (int r = 0; r < rounds; ++r) {
        double medians[2] = {};
        for (int k = 0; k < 2; ++k) {
            const size_t i = static_cast<size_t>((k + r) % 2);
            const std::vector<double> ms = batch(exporters[i], perBatch);
            if (ms.empty())
                return 1;
            medians[i] = median(ms);
        }
        latencyRatios.push_back(medians[0] / medians[1]);
        cpuRatios.push_back(exporters[0].roundCpu / exporters[1].roundCpu);
    }

    std::printf("\n%-22s %12s %12s %14s %10s %10s\n", "exporter", "median", "99th pct",
        "CPU per probe", "VmRSS", "VmHWM");
    for (const Exporter& e : exporters) {
        std::printf("%-22s %9.3f ms %9.3f ms %11.3f ms %7.1f MB %7.1f MB\n", e.name.c_str(),
            median(e.allMs), percentile(e.allMs, 99), 1000 * e.cpuSeconds / e.probes,
            e.process->statusKb("VmRSS") / 1024.0, e.process->statusKb("VmHWM") / 1024.0);
    }
    const double latencyRatio = median(latencyRatios);
    if (oneLoop) {
        const double ratio = median(cpuRatios);
        const bool met = ratio <= kOneLoopCpuTarget;
        std::printf("\n%-58s %9s %9s   (median of %d interleaved rounds)\n",
            "ratio (default loops / --threads 1)", "measured", "target", rounds);
        std::printf("%-58s %8.2fx\n", "median probe latency", latencyRatio);
        std::printf("%-58s %8.2fx %8.2fx %s\n", "CPU time per probe (median of the rounds)", ratio,
            kOneLoopCpuTarget, met ? "met" : "MISSED");
        return met ? 0 : 1;
    }
    const double cpuRatio = (exporters[0].cpuSeconds / exporters[0].probes)
        / (exporters[1].cpuSeconds / exporters[1].probes);
    const bool latencyMet = latencyRatio <= kLatencyTarget;
    const bool cpuMet = cpuRatio <= kCpuTarget;
    std::printf("\n%-58s %9s %9s   (median of %d interleaved rounds)\n", "ratio (ours / blackbox)",
        "measured", "target", rounds);
    std::printf("%-58s %8.2fx %8.2fx %s\n", "median probe latency", latencyRatio, kLatencyTarget,
        latencyMet ? "met" : "MISSED");
    std::printf("%-58s %8.2fx %8.2fx %s\n", "CPU time per probe (all rounds)", cpuRatio, kCpuTarget,
        cpuMet ? "met" : "MISSED");
    return latencyMet && cpuMet ? 0 : 1;
}
