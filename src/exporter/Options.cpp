#include "exporter/Options.h"

#include "exporter/Exporter.h"
#include "service/HostPort.h"
#include "views/DeviceKinds.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sched.h>

namespace {

bool parseInt(const std::string& text, int& out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// ADDR:PORT, [IPV6]:PORT; port 0 picks a free one.
bool parseListen(const std::string& text, ExporterOptions& o)
{
    const Result<HostPort> at = parseHostPort(text, PortRule { std::nullopt, 0 });
    if (!at)
        return false;
    o.listenHost = at->host;
    o.listenPort = at->port;
    return true;
}

// A number from `low` to `high`, or the usage error naming the option.
std::optional<std::string> readBounded(
    const std::string& option, const std::string& value, int low, int high, int& out)
{
    if (parseInt(value, out) && out >= low && out <= high)
        return std::nullopt;
    return option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high)
        + ", not '" + value + "'";
}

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
        + std::to_string(Exporter::kMaxProbesLimit)
        + " (default 64); a probe that finds no free slot within 1 s is answered 503\n"
          "  --threads N          event loops, 1 to "
        + std::to_string(kMaxThreads)
        + " (default: the cores the process may use)\n"
          "  --max-connections N  client connections open at once, 1 to "
        + std::to_string(kMaxConnectionsLimit) + " (default "
        + std::to_string(ServerSettings::kDefaultMaxConnections)
        + ");\n"
          "                       past them a new one is closed at once\n"
          "  --web.config.file FILE  TLS and basic authentication for every endpoint, in the\n"
          "                       format of Prometheus's exporter toolkit; SIGHUP reads it again\n"
          "  --help, --version\n";
}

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
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        } else if (takesValue(arg)) {
            if (i + 1 >= argc)
                return UsageError { arg + " needs a value" };
            value = argv[++i];
        }
        if (arg == "--listen") {
            if (!parseListen(value, o))
                return UsageError { "--listen wants ADDR:PORT (port 0 to 65535), not '" + value
                    + "'" };
        } else if (arg == "--allow") {
            auto allow = AllowList::parse(value);
            if (!allow)
                return UsageError { "--allow wants 'any' or IPv4 ranges such as "
                                    "192.168.1.0/24,10.0.0.5, not '"
                    + value + "'" };
            o.allow = *allow;
        } else if (arg == "--max-probes") {
            if (!parseInt(value, o.maxProbes) || o.maxProbes < 1
                || o.maxProbes > Exporter::kMaxProbesLimit)
                return UsageError { "--max-probes wants a number from 1 to "
                    + std::to_string(Exporter::kMaxProbesLimit) + ", not '" + value + "'" };
        } else if (arg == "--threads") {
            if (auto bad = readBounded(arg, value, 1, kMaxThreads, o.threads))
                return UsageError { *bad };
        } else if (arg == "--max-connections") {
            if (auto bad = readBounded(arg, value, 1, kMaxConnectionsLimit, o.maxConnections))
                return UsageError { *bad };
        } else if (arg == "--web.config.file") {
            if (value.empty())
                return UsageError { "--web.config.file wants the name of a file" };
            o.webConfigFile = value;
        } else {
            return UsageError { "unknown argument '" + arg + "'" };
        }
    }
    return o;
}
