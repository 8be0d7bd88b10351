// device-sim: simulated RF gateways and sensor meters for demos, manual tests and load runs.
//   device-sim [--rf ADDR[:PORT]] [--meter ADDR[:PORT]] [--fault KIND] [--rf-fault KIND]
//              [--meter-fault KIND] [--fault-every K KIND]
//   device-sim --meters N [--gateways M] [--base ADDR:PORT] [--fault-every K KIND] ...
//   either with [--control FILE] [--steady]
// Without --meters, --gateways or --base: one RF gateway on 127.0.0.2:80 and one sensor meter on
// 127.0.0.3:80, printed as "rf ADDR:PORT" and "meter ADDR:PORT" once both listen; with --rf or
// --meter, only the devices named. With them: N
// meters and M gateways on consecutive ports from the base (meters first), each with its own
// values, printed one a line as "meter ADDR:PORT" and "gateway ADDR:PORT"; a base port of 0 picks
// a free run. Port 0 picks a free port. Stops on Ctrl-C or SIGTERM.
#include "SimServer.h"
#include "Simulator.h"

#include <arpa/inet.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// The most devices of one run: a port each.
constexpr int kMaxDevices = 60000;
// Descriptors kept free beside the listeners, for connections and the standard streams.
constexpr rlim_t kSpareFiles = 256;

bool parseCount(const std::string& text, int& out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && out >= 0 && out <= kMaxDevices;
}

bool parseEndpoint(const std::string& text, sim::Endpoint& out)
{
    size_t colon = text.find(':');
    out.address = text.substr(0, colon);
    out.port = 80;
    if (colon != std::string::npos) {
        char* end = nullptr;
        long p = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (end == text.c_str() + colon + 1 || *end || p < 0 || p > 65535)
            return false;
        out.port = static_cast<uint16_t>(p);
    }
    in_addr a {};
    return ::inet_pton(AF_INET, out.address.c_str(), &a) == 1;
}

// The usage on `out`; 2, the exit status of a bad command line.
int usage(const char* program, FILE* out = stderr)
{
    std::fprintf(out,
        "usage: %s [--rf ADDR[:PORT]] [--meter ADDR[:PORT]] [--fault KIND]\n"
        "          [--rf-fault KIND] [--meter-fault KIND] [--fault-every K KIND]\n"
        "       %s --meters N [--gateways M] [--base ADDR:PORT] [--fault-every K KIND] ...\n"
        "       either with [--control FILE] [--steady]\n"
        "--meters and --gateways serve N meters and M gateways on consecutive ports from the\n"
        "base (default 127.0.0.1:0, a free run), meters first; --fault-every gives every K-th\n"
        "device (the K-th, 2K-th, ...) the fault KIND; --fault, --meter-fault and --rf-fault\n"
        "apply to all devices, the meters and the gateways.\n"
        "--control FILE: lines 'LABEL INDEX TAG=TEXT' (the tag's text replaced or added),\n"
        "'LABEL INDEX -TAG' (the tag removed) and 'LABEL INDEX silent' (no answer), read again\n"
        "whenever the file changes; LABEL as printed (rf, meter, gateway), INDEX from 0 within\n"
        "the label; the TEXT @now is the time of each answer, in seconds since 1970.\n"
        "--steady: every document as at the start, date and time included.\n"
        "fault kinds: %s\n",
        program, program, sim::faultNames().c_str());
    return 2;
}

// Lets the process hold one socket a device and their connections.
void raiseFileLimit()
{
    rlimit l {};
    if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &l);
    }
}

struct FaultEvery {
    int every;
    sim::Fault fault;
};

struct Options {
    sim::Endpoint rfAt { "127.0.0.2", 80 }, meterAt { "127.0.0.3", 80 }, base { "127.0.0.1", 0 };
    sim::Fault rfFault = sim::Fault::None, meterFault = sim::Fault::None;
    int meters = 0, gateways = 0;
    bool run = false; // a run of devices from --base, rather than the two single ones
    bool single = false; // --rf or --meter given
    bool rfGiven = false, meterGiven = false;
    std::vector<FaultEvery> faultEvery;
    sim::ServeOptions serve;
};

std::optional<sim::Fault> faultNamed(const std::string& value)
{
    auto f = sim::parseFault(value);
    if (!f)
        std::fprintf(stderr, "device-sim: unknown fault '%s' (%s)\n", value.c_str(),
            sim::faultNames().c_str());
    return f;
}

// Reads the command line into `o`. Returns the exit status to stop with (0 after --help, 2 for
// a bad command line, its reason printed), or nothing to go on.
std::optional<int> parseArguments(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(argv[0], stdout);
            return 0;
        }
        if (arg == "--steady") {
            o.serve.steady = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(argv[0]);
        const std::string value = argv[++i];
        if (arg == "--rf" || arg == "--meter" || arg == "--base") {
            sim::Endpoint& e = arg == "--rf" ? o.rfAt : arg == "--meter" ? o.meterAt : o.base;
            if (!parseEndpoint(value, e)) {
                std::fprintf(stderr, "device-sim: not an IPv4 ADDR[:PORT]: %s\n", value.c_str());
                return 2;
            }
            (arg == "--base" ? o.run : o.single) = true;
            o.rfGiven = o.rfGiven || arg == "--rf";
            o.meterGiven = o.meterGiven || arg == "--meter";
        } else if (arg == "--meters" || arg == "--gateways") {
            if (!parseCount(value, arg == "--meters" ? o.meters : o.gateways)) {
                std::fprintf(stderr, "device-sim: %s wants a number from 0 to %d, not '%s'\n",
                    arg.c_str(), kMaxDevices, value.c_str());
                return 2;
            }
            o.run = true;
        } else if (arg == "--fault" || arg == "--rf-fault" || arg == "--meter-fault") {
            auto f = faultNamed(value);
            if (!f)
                return 2;
            if (arg != "--meter-fault")
                o.rfFault = *f;
            if (arg != "--rf-fault")
                o.meterFault = *f;
        } else if (arg == "--control") {
            o.serve.controlFile = value;
        } else if (arg == "--fault-every") {
            int every = 0;
            if (i + 1 >= argc)
                return usage(argv[0]);
            if (!parseCount(value, every) || every < 1) {
                std::fprintf(stderr,
                    "device-sim: --fault-every wants a count of 1 or more, not '%s'\n",
                    value.c_str());
                return 2;
            }
            auto f = faultNamed(argv[++i]);
            if (!f)
                return 2;
            o.faultEvery.push_back({ every, *f });
        } else {
            return usage(argv[0]);
        }
    }
    return std::nullopt;
}

// What is wrong with the options taken together, if anything.
std::optional<std::string> problemWith(const Options& o)
{
    if (o.run && o.single)
        return "--rf and --meter place the two single devices; --meters, --gateways and --base a "
               "run of them: use one or the other";
    if (!o.run)
        return std::nullopt;
    const int devices = o.meters + o.gateways;
    if (devices == 0)
        return "--meters and --gateways ask for no device";
    if (devices > kMaxDevices)
        return "at most " + std::to_string(kMaxDevices) + " devices";
    if (o.base.port != 0 && o.base.port + devices - 1 > 65535)
        return std::to_string(devices) + " devices from port " + std::to_string(o.base.port)
            + " run past port 65535";
    return std::nullopt;
}

std::vector<sim::SimDevice> devicesOf(const Options& o)
{
    std::vector<sim::SimDevice> devices;
    if (o.run) {
        for (int k = 0; k < o.meters; ++k)
            devices.push_back(
                { "meter", "sensor meter", o.base, o.meterFault, k, sim::meterDocument });
        for (int k = 0; k < o.gateways; ++k)
            devices.push_back({ "gateway", "RF gateway", o.base, o.rfFault, k, sim::rfDocument });
    } else {
        // Only what was asked for: --meter alone must not take the gateway's address too.
        const bool both = !o.rfGiven && !o.meterGiven;
        if (both || o.rfGiven)
            devices.push_back({ "rf", "RF gateway", o.rfAt, o.rfFault, 0, sim::rfDocument });
        if (both || o.meterGiven)
            devices.push_back(
                { "meter", "sensor meter", o.meterAt, o.meterFault, 0, sim::meterDocument });
    }
    for (const FaultEvery& f : o.faultEvery) {
        for (size_t k = static_cast<size_t>(f.every); k <= devices.size(); k += f.every)
            devices[k - 1].fault = f.fault;
    }
    return devices;
}

// Whether the process may hold a socket for each device and their connections; says why not.
bool haveFilesFor(size_t devices)
{
    raiseFileLimit();
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur == RLIM_INFINITY || devices + kSpareFiles <= files.rlim_cur)
        return true;
    std::fprintf(stderr,
        "device-sim: %zu devices need more open files than this process may have (%llu): "
        "raise the limit (ulimit -Hn) or run fewer devices\n",
        devices, static_cast<unsigned long long>(files.rlim_cur));
    return false;
}

void stopOnSignals()
{
    struct sigaction sa { };
    sa.sa_handler = [](int) { stopRequested = 1; };
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void announce(const std::vector<sim::SimDevice>& devices, const Options& o)
{
    for (const sim::SimDevice& d : devices)
        std::printf("%s %s:%u\n", d.label.c_str(), d.endpoint.address.c_str(), d.endpoint.port);
    std::fflush(stdout);
    if (o.run)
        std::fprintf(stderr, "device-sim: %d meters and %d gateways on %s:%u-%u\n", o.meters,
            o.gateways, o.base.address.c_str(), devices.front().endpoint.port,
            devices.back().endpoint.port);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const std::optional<int> status = parseArguments(argc, argv, o))
        return *status;
    if (const std::optional<std::string> problem = problemWith(o)) {
        std::fprintf(stderr, "device-sim: %s\n", problem->c_str());
        return 2;
    }
    std::vector<sim::SimDevice> devices = devicesOf(o);
    if (!haveFilesFor(devices.size()))
        return 1;
    stopOnSignals();
    if (!sim::listenAll(devices, o.run, argv[0]))
        return 1;
    announce(devices, o);
    sim::serveUntil(devices, stopRequested, o.serve);
    std::fprintf(stderr, "device-sim: stopped\n");
    return 0;
}
