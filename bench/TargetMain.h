// Runs the benchmarks of one program and prints, after Google Benchmark's own table, each
// measured time against its absolute target. Exits non-zero when one misses.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

struct Target {
    std::string label;
    std::string benchmark;
    double seconds; // the time of one iteration should be at most this
};

class TargetReporter : public benchmark::ConsoleReporter {
public:
    TargetReporter()
        : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds_[r.benchmark_name()]
                    = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool printTargets(const std::vector<Target>& targets) const
    {
        bool allMet = true;
        std::printf("\n%-52s %12s %12s\n", "per iteration", "measured", "target");
        for (const Target& t : targets) {
            auto it = seconds_.find(t.benchmark);
            if (it == seconds_.end())
                continue;
            const bool met = it->second <= t.seconds;
            allMet = allMet && met;
            std::printf("%-52s %9.2f us %9.2f us %s\n", t.label.c_str(), it->second * 1e6,
                t.seconds * 1e6, met ? "met" : "MISSED");
        }
        return allMet;
    }

private:
    std::map<std::string, double> seconds_;
};

inline int runWithTargets(int argc, char** argv, const std::vector<Target>& targets)
{
    benchmark::Initialize(&argc, argv);
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printTargets(targets);
    benchmark::Shutdown();
    return met ? 0 : 1;
}
