/*
 * Turns the command line into an ExporterOptions, a request for help or the version, or a usage
 * error. parseOptions walks the arguments once, splits each into a name and a value and hands the
 * pair to readOption, which checks the value and only then writes it into the options. The first
 * bad argument ends the walk. The usage text takes its upper limits from the constants the checks
 * use, so the two agree.
 */
#include "exporter/Options.h"

#include "service/HostPort.h"
#include "views/DeviceKinds.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sched.h>

namespace {

// A whole number from `low` to `high`, or the usage error naming the option.
Result<int> readBounded(const std::string& option, const std::string& value, int low, int high)
{
    int number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes no leading blank or '+' and stops at the first character that is not a
    // digit, so '12x' leaves r.ptr before `end` and fails below; a value too large for an int
    // fails through r.ec.
    const auto r = std::from_chars(value.data(), end, number);
    if (!value.empty() && r.ec == std::errc() && r.ptr == end && number >= low && number <= high)
        return number;
    return Failure { option + " wants a number from " + std::to_string(low) + " to "
        + std::to_string(high) + ", not '" + value + "'" };
}

// Names the options whose value may stand in the next argument. Keep it in step with readOption:
// an option known only there would get an empty value when written without '='.
bool takesValue(const std::string& arg)
{
    return arg == "--listen" || arg == "--allow" || arg == "--max-probes"
        || arg == "--web.config.file" || arg == "--threads" || arg == "--max-connections";
}

} // namespace

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts, not the machine: a process pinned to 2 of 8 cores gets 2. A failed
    // call counts as one core.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::string usageText(const std::string& program)
{
    return "usage: " + program
        + " [--listen ADDR:PORT] [--allow CIDR[,CIDR...]|any] [--max-probes N]\n"
          "       [--threads N] [--max-connections N] [--web.config.file FILE]\n"
          "Serves the values of sensor meters and RF gateways to Prometheus:\n"
          "  GET /probe?target=HOST[:PORT]&device="
        + joinDeviceKindNames("", "", "|", "|") + "  one device's metrics\n"
        + "  GET /metrics                                        the exporter's own metrics\n"
          "options:\n"
          "  --listen ADDR:PORT   where to listen (default 127.0.0.1:9746; 0.0.0.0:9746 serves "
          "the network)\n"
          "  --allow LIST         the IPv4 ranges a probe may go to (default "
        + std::string(AllowList::kDefault)
        + ";\n"
          "                       'any' lifts the bound)\n"
          "  --max-probes N       probes at once, 1 to "
        + std::to_string(exporter_limits::kMaxProbes) + " (default "
        + std::to_string(exporter_limits::kDefaultMaxProbes)
        + "); a probe that finds no free slot within 1 s is answered 503\n"
          "  --threads N          event loops, 1 to "
        + std::to_string(kMaxThreads)
        + " (default: the cores the process may use)\n"
          "  --max-connections N  client connections open at once, 1 to "
        + std::to_string(kMaxConnectionsLimit) + " (default "
        + std::to_string(exporter_limits::kDefaultMaxConnections)
        + ");\n"
          "                       past them a new one is closed at once\n"
          "  --web.config.file FILE  TLS and basic authentication for every endpoint, in the\n"
          "                       format of Prometheus's exporter toolkit; SIGHUP reads it again\n"
          "  --help, --version\n";
}

namespace {

// Takes one option and its value into `o`; the usage error when the value is not one it takes.
Result<Done, UsageError> readOption(
    const std::string& arg, const std::string& value, ExporterOptions& o)
{
    // Each row ties an option to its range and, through a member pointer, to the int it sets, so a
    // further number needs a row here and its name in takesValue. The 0 that `threads` starts with
    // cannot be asked for, as its range begins at 1.
    const struct {
        const char* name;
        int low, high;
        int ExporterOptions::*field;
    } kNumbers[] = {
        { "--max-probes", 1, exporter_limits::kMaxProbes, &ExporterOptions::maxProbes },
        { "--threads", 1, kMaxThreads, &ExporterOptions::threads },
        { "--max-connections", 1, kMaxConnectionsLimit, &ExporterOptions::maxConnections },
    };
    for (const auto& n : kNumbers) {
        if (arg != n.name)
            continue;
        const Result<int> number = readBounded(arg, value, n.low, n.high);
        if (!number)
            return UsageError { number.message() };
        o.*(n.field) = number.value();
        return Done {};
    }
    if (arg == "--listen") {
        // Port 0 picks a free one.
        const Result<HostPort> at = parseHostPort(value, PortRule { std::nullopt, 0 });
        if (!at)
            return UsageError { "--listen wants ADDR:PORT (port 0 to 65535), not '" + value + "'" };
        o.listenHost = at->host;
        o.listenPort = at->port;
    } else if (arg == "--allow") {
        // A list given here replaces the default ranges; it does not add to them.
        auto allow = AllowList::parse(value);
        if (!allow)
            return UsageError { "--allow wants 'any' or IPv4 ranges such as "
                                "192.168.1.0/24,10.0.0.5, not '"
                + value + "'" };
        o.allow = *allow;
    } else if (arg == "--web.config.file") {
        if (value.empty())
            return UsageError { "--web.config.file wants the name of a file" };
        o.webConfigFile = value;
    } else {
        return UsageError { "unknown argument '" + arg + "'" };
    }
    return Done {};
}

} // namespace

CommandLine<ExporterOptions> parseOptions(int argc, const char* const* argv)
{
    ExporterOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return ShowHelp {};
        if (arg == "--version")
            return ShowVersion {};
        std::string value;
        // Only the first '=' splits, so a later one stays in the value: '--web.config.file=a=b'
        // names the file 'a=b'. '--help=x' was not matched above and ends as an unknown argument.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        } else if (takesValue(arg)) {
            if (i + 1 >= argc)
                return UsageError { arg + " needs a value" };
            // The next argument is taken whatever it looks like: '--threads --help' fails as a bad
            // number and shows no help.
            value = argv[++i];
        }
        if (Result<Done, UsageError> read = readOption(arg, value, o); !read)
            return std::move(read).failure();
    }
    return o;
}
