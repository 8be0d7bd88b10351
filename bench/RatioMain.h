// Runs the benchmarks of one program, prints Google Benchmark's own table, then measures each
// pair again interleaved: one run of each per round, the order rotating, and the ratio is the
// median of the per-round ratios. On this shared machine the noise moves a ratio of two runs
// made one after the other by 30 %; interleaved rounds see the same noise on both sides.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

struct Ratio {
    std::string label;
    std::string ours;
    std::string baseline;
    double target; // ours / baseline should be at most this; 0 for none
};

// Rounds of each pair, unless --ratio_rounds=N says otherwise.
inline constexpr int kDefaultRatioRounds = 7;

// Keeps the time of each benchmark run, and which failed.
class RunTimes {
public:
    void take(const std::vector<benchmark::BenchmarkReporter::Run>& runs)
    {
        for (const auto& r : runs) {
            if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration)
                continue;
            if (r.error_occurred)
                failed_.insert(r.benchmark_name());
            else
                seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    bool failed(const std::string& name) const { return failed_.count(name) > 0; }
    // 0 when it did not run.
    double seconds(const std::string& name) const
    {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> failed_;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that saved output stays readable.
    RatioReporter()
        : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        times.take(runs);
        ConsoleReporter::ReportRuns(runs);
    }
    RunTimes times;
};

// Prints nothing: the interleaved rounds only keep their times.
class QuietReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override { times.take(runs); }
    RunTimes times;
};

// The median over `rounds` of ours / baseline, each round running both, the order rotating;
// 0 when a run failed.
inline double interleavedRatio(const Ratio& r, int rounds)
{
    std::vector<double> perRound;
    for (int k = 0; k < rounds; ++k) {
        QuietReporter quiet;
        const bool oursFirst = k % 2 == 0;
        for (const std::string* name :
            { oursFirst ? &r.ours : &r.baseline, oursFirst ? &r.baseline : &r.ours })
            benchmark::RunSpecifiedBenchmarks(&quiet, "^" + *name + "$");
        const double a = quiet.times.seconds(r.ours), b = quiet.times.seconds(r.baseline);
        if (a <= 0 || b <= 0)
            return 0;
        perRound.push_back(a / b);
    }
    std::sort(perRound.begin(), perRound.end());
    const size_t n = perRound.size();
    return n % 2 ? perRound[n / 2] : (perRound[n / 2 - 1] + perRound[n / 2]) / 2;
}

// Exits 1 when a ratio misses its target or one of its benchmarks failed, so that scripts and
// CI see it. A ratio whose benchmarks were filtered out is left out.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    int rounds = kDefaultRatioRounds;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ratio_rounds=", 15) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 15));
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bool allMet = true;
    std::printf("\n%-58s %9s %9s   (median of %d interleaved rounds)\n", "ratio (ours / baseline)",
        "measured", "target", rounds);
    for (const Ratio& r : ratios) {
        if (reporter.times.failed(r.ours) || reporter.times.failed(r.baseline)) {
            std::printf("%-58s %9s %9s FAILED\n", r.label.c_str(), "-", "-");
            allMet = false;
            continue;
        }
        if (reporter.times.seconds(r.ours) <= 0 || reporter.times.seconds(r.baseline) <= 0)
            continue;
        const double ratio = interleavedRatio(r, rounds);
        if (ratio <= 0) {
            std::printf("%-58s %9s %9s FAILED\n", r.label.c_str(), "-", "-");
            allMet = false;
            continue;
        }
        const bool met = r.target <= 0 || ratio <= r.target;
        allMet = allMet && met;
        if (r.target > 0)
            std::printf("%-58s %8.2fx %8.2fx %s\n", r.label.c_str(), ratio, r.target,
                met ? "met" : "MISSED");
        else
            std::printf("%-58s %8.2fx %9s\n", r.label.c_str(), ratio, "-");
        std::fflush(stdout);
    }
    benchmark::Shutdown();
    return allMet ? 0 : 1;
}
