// Runs the benchmarks of one program and prints, after Google Benchmark's own table, each
// measured pair as a ratio: a noisy machine changes absolute times between runs, ratios within
// one run much less.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that saved output stays readable.
    RatioReporter()
        : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            if (r.error_occurred)
                failed_.insert(r.benchmark_name());
            else
                seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns false when a ratio misses its target, or one of its benchmarks failed. A ratio
    // whose benchmarks were filtered out is left out.
    bool printRatios(const std::vector<Ratio>& ratios) const
    {
        bool allMet = true;
        std::printf("\n%-58s %9s %9s\n", "ratio (ours / baseline)", "measured", "target");
        for (const Ratio& r : ratios) {
            if (failed_.count(r.ours) || failed_.count(r.baseline)) {
                std::printf("%-58s %9s %9s FAILED\n", r.label.c_str(), "-", "-");
                allMet = false;
                continue;
            }
            auto a = seconds_.find(r.ours), b = seconds_.find(r.baseline);
            if (a == seconds_.end() || b == seconds_.end() || b->second <= 0)
                continue;
            const double ratio = a->second / b->second;
            const bool met = r.target <= 0 || ratio <= r.target;
            allMet = allMet && met;
            if (r.target > 0)
                std::printf("%-58s %8.2fx %8.2fx %s\n", r.label.c_str(), ratio, r.target,
                    met ? "met" : "MISSED");
            else
                std::printf("%-58s %8.2fx %9s\n", r.label.c_str(), ratio, "-");
        }
        return allMet;
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> failed_;
};

// Exits 1 when a ratio misses its target, so that scripts and CI see it.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool allMet = reporter.printRatios(ratios);
    benchmark::Shutdown();
    return allMet ? 0 : 1;
}
