// probe-load: drives an exporter with probes at a fixed rate, as Prometheus would with many
// targets, and says how the probes went.
//   probe-load --exporter ADDR:PORT --first ADDR:PORT --count N [--device meter|gateway]
//              [--rate PER_SECOND] [--seconds S] [--apart-every K] [--timeout-ms MS]
//              [--tls [--ca FILE]] [--user NAME --password-file FILE]
// Open loop: probe i starts at i / rate seconds whatever the earlier ones do, to the targets in
// turn (the N consecutive ports from --first), each on a new connection. A probe's latency runs
// from the time it was due to the end of its answer, so a driver or exporter that falls behind
// shows in it. A probe fails unless the answer is 200 with "quorix_probe_success 1". With
// --apart-every K the probes of every K-th target (the ones made to misbehave) are counted apart.
// With --tls the probes are HTTPS, a full handshake each (no session resumed); the certificate is
// verified against the CA certificates of --ca FILE, its name being the exporter's IP address,
// and not at all without --ca. --user asks with basic authentication, the password being the
// first line of --password-file. --workers bounds the probes in flight (default 256, 32 with
// --tls); a probe that waits for a worker has that wait in its latency.
// Prints three summary lines: "counted probes=... failed=... median_ms=... p99_ms=... max_ms=...",
// "apart probes=... succeeded=... median_ms=..." and "driver behind_ms_max=... cpu_ms=...".
#include "HttpGet.h"
#include "HttpsGet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string exporterAddress;
    uint16_t exporterPort = 0;
    std::string firstAddress;
    uint16_t firstPort = 0;
    int count = 0;
    std::string device = "meter";
    double rate = 200;
    double seconds = 120;
    int apartEvery = 0;
    int timeoutMs = 10000;
    int workers = 0; // 0: kPlainWorkers, or kTlsWorkers with --tls
    bool tls = false;
    std::string caFile;
    std::string user;
    std::string passwordFile;
};

constexpr int kPlainWorkers = 256;
// Fewer over TLS: with 256 threads in handshakes the driver's own 99th percentile reached 100 ms
// and more at 400 probes a second on loopback, where 32 kept it under 20 ms.
constexpr int kTlsWorkers = 32;

struct Record {
    double latencyMs = 0;
    bool succeeded = false;
    bool apart = false;
    std::string failure;
};

int usage(const char* program)
{
    std::fprintf(stderr,
        "usage: %s --exporter ADDR:PORT --first ADDR:PORT --count N [--device meter|gateway]\n"
        "          [--rate PER_SECOND] [--seconds S] [--apart-every K] [--timeout-ms MS]\n"
        "          [--workers N] [--tls [--ca FILE]] [--user NAME --password-file FILE]\n"
        "  --workers: probes at once at most (default %d, %d with --tls)\n"
        "  --tls without --ca verifies no certificate (a benchmark on loopback)\n",
        program, kPlainWorkers, kTlsWorkers);
    return 2;
}

template <typename T> bool parseNumber(const std::string& text, T& out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tls") {
            o.tls = true;
            continue;
        }
        if (i + 1 == argc)
            return false;
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--exporter")
            ok = load::parseHostPort(value, o.exporterAddress, o.exporterPort);
        else if (arg == "--first")
            ok = load::parseHostPort(value, o.firstAddress, o.firstPort);
        else if (arg == "--count")
            ok = parseNumber(value, o.count) && o.count >= 1;
        else if (arg == "--device")
            ok = (o.device = value) == "meter" || value == "gateway";
        else if (arg == "--rate")
            ok = parseNumber(value, o.rate) && o.rate > 0 && o.rate <= 100000;
        else if (arg == "--seconds")
            ok = parseNumber(value, o.seconds) && o.seconds > 0;
        else if (arg == "--apart-every")
            ok = parseNumber(value, o.apartEvery) && o.apartEvery >= 1;
        else if (arg == "--timeout-ms")
            ok = parseNumber(value, o.timeoutMs) && o.timeoutMs >= 1;
        else if (arg == "--workers")
            ok = parseNumber(value, o.workers) && o.workers >= 1 && o.workers <= 4096;
        else if (arg == "--ca")
            ok = !(o.caFile = value).empty();
        else if (arg == "--user")
            ok = !(o.user = value).empty() && value.find(':') == std::string::npos;
        else if (arg == "--password-file")
            ok = !(o.passwordFile = value).empty();
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "probe-load: bad %s '%s'\n", arg.c_str(), value.c_str());
            return false;
        }
    }
    if (!o.caFile.empty() && !o.tls) {
        std::fprintf(stderr, "probe-load: --ca goes with --tls\n");
        return false;
    }
    if (o.user.empty() != o.passwordFile.empty()) {
        std::fprintf(stderr, "probe-load: --user and --password-file go together\n");
        return false;
    }
    if (o.workers == 0)
        o.workers = o.tls ? kTlsWorkers : kPlainWorkers;
    return o.exporterPort != 0 && o.firstPort != 0 && o.count >= 1
        && o.firstPort + o.count - 1 <= 65535;
}

// The nearest-rank percentile of sorted `v`; 0 for none.
double percentile(const std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p / 100 * v.size())));
    return v[std::min(rank, v.size()) - 1];
}

std::vector<std::string> probePaths(const Options& o)
{
    std::vector<std::string> paths;
    for (int k = 0; k < o.count; ++k) {
        const std::string target = o.firstAddress + ":" + std::to_string(o.firstPort + k);
        paths.push_back("/probe?target=" + load::percentEncoded(target) + "&device=" + o.device);
    }
    return paths;
}

// The probes that fell due, handed to the workers in order; each worker makes one at a time.
class ProbeQueue {
public:
    struct Job {
        size_t index;
        Clock::time_point due;
    };
    void push(Job job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
        }
        ready_.notify_one();
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_all();
    }
    // The next job; nothing once the queue is finished and empty.
    std::optional<Job> next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished_ || !jobs_.empty(); });
        if (jobs_.empty())
            return std::nullopt;
        Job job = jobs_.front();
        jobs_.pop_front();
        return job;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool finished_ = false;
};

// The password's first line, without its end; false with the reason in `error`. The password
// itself is never printed.
bool readPassword(const std::string& file, std::string& password, std::string& error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the password file " + file + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        error = "the password file " + file + " holds no password";
        return false;
    }
    return true;
}

// How the probes ask: plain or over TLS, with or without basic authentication.
struct Asking {
    std::unique_ptr<load::TlsClient> tls;
    std::string authorization;
};

Record probeOnce(const Options& o, const Asking& asking, const std::string& path, bool apart,
    Clock::time_point due)
{
    Record r;
    r.apart = apart;
    const load::HttpAnswer a = asking.tls
        ? asking.tls->get(
            o.exporterAddress, o.exporterPort, path, o.timeoutMs, asking.authorization)
        : load::httpGet(o.exporterAddress, o.exporterPort, path, o.timeoutMs, asking.authorization);
    r.latencyMs = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
    r.succeeded = a.status == 200 && a.body.find("\nquorix_probe_success 1\n") != std::string::npos;
    if (!r.succeeded)
        r.failure = a.status == 0 ? a.error : "HTTP " + std::to_string(a.status);
    if (a.status == 200 && !r.succeeded)
        r.failure = "quorix_probe_success not 1";
    return r;
}

// Puts probe i on the queue at i / rate seconds from now; returns how far the driver fell behind
// its schedule at worst, in milliseconds.
double driveOpenLoop(const Options& o, size_t total, ProbeQueue& queue)
{
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    double behindMs = 0;
    for (size_t i = 0; i < total; ++i) {
        const auto due = start
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(i / o.rate));
        std::this_thread::sleep_until(due);
        behindMs = std::max(
            behindMs, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        queue.push({ i, due });
    }
    queue.finish();
    return behindMs;
}

void printSummary(const std::vector<Record>& records, double behindMs)
{
    std::vector<double> counted, apart;
    size_t failed = 0, apartSucceeded = 0;
    std::map<std::string, size_t> reasons;
    for (const Record& r : records) {
        if (r.apart) {
            apart.push_back(r.latencyMs);
            apartSucceeded += r.succeeded;
            continue;
        }
        counted.push_back(r.latencyMs);
        if (!r.succeeded) {
            ++failed;
            ++reasons[r.failure];
        }
    }
    std::sort(counted.begin(), counted.end());
    std::sort(apart.begin(), apart.end());
    for (const auto& [reason, n] : reasons)
        std::fprintf(stderr, "probe-load: %zu probes failed: %s\n", n, reason.c_str());
    std::printf("counted probes=%zu failed=%zu median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
        counted.size(), failed, percentile(counted, 50), percentile(counted, 99),
        counted.empty() ? 0 : counted.back());
    std::printf("apart probes=%zu succeeded=%zu median_ms=%.3f\n", apart.size(), apartSucceeded,
        percentile(apart, 50));
    // The driver's own CPU, so that a run can tell when the load side is the bound.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("driver behind_ms_max=%.3f cpu_ms=%.0f\n", behindMs, cpuMs);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o))
        return usage(argv[0]);
    Asking asking;
    std::string error;
    if (o.tls) {
        // A server that resets a connection must fail that probe, not end the driver.
        std::signal(SIGPIPE, SIG_IGN);
        if (!(asking.tls = load::TlsClient::make(o.caFile, error))) {
            std::fprintf(stderr, "probe-load: %s\n", error.c_str());
            return 2;
        }
    }
    if (!o.user.empty()) {
        std::string password;
        if (!readPassword(o.passwordFile, password, error)) {
            std::fprintf(stderr, "probe-load: %s\n", error.c_str());
            return 2;
        }
        asking.authorization = load::basicAuthorization(o.user, password);
    }
    const size_t total = static_cast<size_t>(o.rate * o.seconds);
    const std::vector<std::string> paths = probePaths(o);
    std::vector<Record> records(total);
    ProbeQueue queue;

    std::vector<std::thread> workers;
    for (int w = 0; w < o.workers; ++w) {
        workers.emplace_back([&] {
            while (const std::optional<ProbeQueue::Job> job = queue.next()) {
                const size_t target = job->index % static_cast<size_t>(o.count);
                const bool apart
                    = o.apartEvery > 0 && (target + 1) % static_cast<size_t>(o.apartEvery) == 0;
                records[job->index] = probeOnce(o, asking, paths[target], apart, job->due);
            }
        });
    }
    std::fprintf(stderr, "probe-load: %zu probes at %g/s for %g s over %d targets%s\n", total,
        o.rate, o.seconds, o.count,
        !o.tls                 ? ""
            : o.caFile.empty() ? " over TLS, unverified"
                               : " over TLS");
    const double behindMs = driveOpenLoop(o, total, queue);
    for (auto& t : workers)
        t.join();
    printSummary(records, behindMs);
    return 0;
}
