/*
 * Counts what the exporter does and writes it, with the process's own figures, as one Prometheus
 * exposition. Probe results, rejections and the duration histogram change under one mutex, and
 * exposition() reads them under it too; the connection and request counters are atomics read one
 * by one. The process figures are read afresh from /proc and the system for each exposition.
 */
#include "exporter/ExporterMetrics.h"

#include "exporter/Exposition.h"
#include "views/DeviceKinds.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#ifndef QUORIX_VERSION
// The fallback for a build that does not define the version.
#define QUORIX_VERSION "0"
#endif

// One pair of counters for each device kind, found by deviceKindIndex; in a pair, 0 is failure and
// 1 is success.
ExporterMetrics::ExporterMetrics()
    : probes_(deviceKinds().size())
{
}

void ExporterMetrics::probeFinished(DeviceKind device, bool success, double seconds)
{
    std::lock_guard lock(mutex_);
    ++probes_[deviceKindIndex(device)][success ? 1 : 0];
    // Only the first bucket that fits is raised, which needs the bounds in ascending order;
    // exposition() does the summing. With bounds of 0.1, 0.5 and 1, say, a probe of 0.3 s raises
    // the second alone. One longer than the last bound raises none and shows only in the count and
    // the sum.
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            ++buckets_[i];
            break;
        }
    }
    ++count_;
    sum_ += seconds;
}

void ExporterMetrics::rejected(Rejection why)
{
    std::lock_guard lock(mutex_);
    ++rejected_[static_cast<size_t>(why)];
}

std::string ExporterMetrics::exposition(int probesInFlight) const
{
    ExpositionWriter w;
    w.family("quorix_exporter_build_info", "gauge", "The exporter's version.");
    w.sample("quorix_exporter_build_info", { { "version", QUORIX_VERSION } }, 1);
    {
        // Held over all the probe figures, so that a scrape never sees a count without its bucket
        // or sum. It is released before the /proc reads, which would otherwise hold up probes that
        // finish meanwhile.
        std::lock_guard lock(mutex_);
        w.family("quorix_exporter_probes_total", "counter", "Probes made, by device and result.");
        for (const DeviceKindRow& d : deviceKinds()) {
            // Both results are written even at zero, so a series exists before its first event and
            // a rate over it misses nothing.
            for (int s : { 1, 0 }) {
                w.sampleText("quorix_exporter_probes_total",
                    { { "device", d.name }, { "result", s ? "success" : "failure" } },
                    std::to_string(probes_[deviceKindIndex(d.kind)][s]));
            }
        }
        w.family("quorix_exporter_probe_requests_rejected_total", "counter",
            "Probe requests answered without a probe, by reason.");
        for (const RejectionRow& r : kRejections)
            w.sampleText("quorix_exporter_probe_requests_rejected_total",
                { { "reason", r.reason } }, std::to_string(rejected_[static_cast<size_t>(r.why)]));

        const char* h = "quorix_exporter_probe_duration_seconds";
        w.family(h, "histogram", "How long probes took.");
        // The format wants each bucket to include the smaller ones: stored counts of 0, 1 and 2
        // are written as 0, 1 and 3.
        uint64_t cumulative = 0;
        for (size_t i = 0; i < kBuckets.size(); ++i) {
            cumulative += buckets_[i];
            w.sampleText("quorix_exporter_probe_duration_seconds_bucket",
                { { "le", formatSampleValue(kBuckets[i]) } }, std::to_string(cumulative));
        }
        // Taken from the total and not from the running sum, as probes beyond the last bound are
        // in no bucket. It must equal the _count sample below.
        w.sampleText("quorix_exporter_probe_duration_seconds_bucket", { { "le", "+Inf" } },
            std::to_string(count_));
        w.sample("quorix_exporter_probe_duration_seconds_sum", sum_);
        w.sampleText("quorix_exporter_probe_duration_seconds_count", {}, std::to_string(count_));
    }
    w.family("quorix_exporter_probes_in_flight", "gauge", "Probes running now.");
    w.sample("quorix_exporter_probes_in_flight", probesInFlight);
    writeServerCounters(w);

    const ProcessStats p = readProcessStats();
    w.family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    w.sample("process_cpu_seconds_total", p.cpuSeconds);
    w.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    w.sample("process_resident_memory_bytes", p.residentBytes);
    w.family("process_open_fds", "gauge", "Number of open file descriptors.");
    w.sample("process_open_fds", p.openFds);
    w.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    w.sample("process_max_fds", p.maxFds);
    w.family("process_start_time_seconds", "gauge",
        "Start time of the process since unix epoch in seconds.");
    w.sample("process_start_time_seconds", p.startTimeSeconds);
    return w.take();
}

// Takes no lock: each value is right by itself, but two of them may be from slightly different
// moments.
void ExporterMetrics::writeServerCounters(ExpositionWriter& w) const
{
    w.family("quorix_exporter_probe_requests_dropped_total", "counter",
        "Probe requests closed without a probe or an answer, by reason: the client had gone, or "
        "its scrape time-out had passed while it waited.");
    for (const DropRow& d : kDrops)
        w.sampleText("quorix_exporter_probe_requests_dropped_total", { { "reason", d.reason } },
            std::to_string(dropped_[static_cast<size_t>(d.why)].load()));
    w.family("quorix_exporter_connections_open", "gauge", "Client connections open now.");
    w.sampleText("quorix_exporter_connections_open", {}, std::to_string(connectionsOpen_.load()));
    w.family("quorix_exporter_connections_refused_total", "counter",
        "Client connections closed at once as --max-connections were open.");
    w.sampleText("quorix_exporter_connections_refused_total", {},
        std::to_string(connectionsRefused_.load()));
    w.family("quorix_exporter_connections_silent_total", "counter",
        "TLS connections closed as they sent nothing within the first-byte deadline.");
    w.sampleText(
        "quorix_exporter_connections_silent_total", {}, std::to_string(connectionsSilent_.load()));
    w.family("quorix_exporter_requests_rate_limited_total", "counter",
        "Requests answered 429 by the web configuration's rate_limit.");
    w.sampleText(
        "quorix_exporter_requests_rate_limited_total", {}, std::to_string(rateLimited_.load()));
}

// Each source is read on its own: one that cannot be opened leaves its fields as ProcessStats
// starts them, and the others are still filled in.
ProcessStats readProcessStats()
{
    ProcessStats s;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (std::ifstream stat("/proc/self/stat"); stat) {
        std::string line;
        std::getline(stat, line);
        // The command name may hold blanks and parentheses: the fields start after the last ')'.
        const size_t close = line.rfind(')');
        if (close != std::string::npos) {
            // Skips the parenthesis and the blank after it, so the first word read is field 3, the
            // process state. For "12 (a) b) S 1" that word is "S".
            std::istringstream fields(line.substr(close + 2));
            std::string f;
            double utime = 0, stime = 0, start = 0;
            // `i` is the field's number as proc(5) counts from 1: 14 and 15 are user and system
            // time, 22 is the start time, all in clock ticks.
            for (int i = 3; fields >> f; ++i) {
                if (i == 14)
                    utime = static_cast<double>(std::stoull(f));
                else if (i == 15)
                    stime = static_cast<double>(std::stoull(f));
                else if (i == 22) {
                    start = static_cast<double>(std::stoull(f));
                    break;
                }
            }
            // At 100 ticks a second, 250 user and 50 system ticks make 3 seconds.
            s.cpuSeconds = (utime + stime) / ticks;
            if (std::ifstream procStat("/proc/stat"); procStat) {
                std::string key;
                double value = 0;
                while (procStat >> key) {
                    if (key == "btime" && procStat >> value) {
                        // btime is the boot time in epoch seconds and `start` counts from boot:
                        // 1700000000 and 5000 ticks at 100 a second give 1700000050.
                        s.startTimeSeconds = value + start / ticks;
                        break;
                    }
                    // Drops the rest of a line with another key, so that the next word read is
                    // again the start of a line.
                    procStat.ignore(1 << 20, '\n');
                }
            }
        }
    }
    if (std::ifstream statm("/proc/self/statm"); statm) {
        // statm counts in pages, the total size first and the resident part second: 2560 resident
        // pages of 4096 bytes are 10485760 bytes.
        double size = 0, resident = 0;
        if (statm >> size >> resident)
            s.residentBytes = resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        int n = 0;
        while (const dirent* e = ::readdir(d)) {
            // Leaves out "." and ".."; the other entries are one for each descriptor. The streams
            // above are closed by now and do not count.
            if (e->d_name[0] != '.')
                ++n;
        }
        ::closedir(d);
        s.openFds = n - 1; // the folder's own descriptor
    }
    // The soft limit is the one reported, as it is what makes opening a descriptor fail.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        s.maxFds = static_cast<double>(limit.rlim_cur);
    return s;
}
