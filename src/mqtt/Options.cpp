/*
 * Turns the command line into options, a request for help or the version, or a usage error.
 * Arguments are read left to right and the first one that settles the outcome returns at once, so
 * --help wins over a mistake after it but not over one before it.
 */
#include "mqtt/Options.h"

#include "mqtt/Config.h"

ParsedOptions parseOptions(int argc, const char* const* argv)
{
    BridgeOptions o;
    o.configPath = kDefaultConfigPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return ShowHelp {};
        if (arg == "--version")
            return ShowVersion {};
        if (arg == "--check" || arg == "--purge") {
            // A second action is refused even when it repeats the first, as in "--check --check".
            if (o.action != BridgeAction::Run)
                return UsageError { "--check and --purge go alone" };
            o.action = arg == "--check" ? BridgeAction::Check : BridgeAction::Purge;
        } else if (arg == "--config") {
            if (i + 1 >= argc)
                return UsageError { "--config wants a file" };
            // The next argument is taken whatever it looks like: "--config --check" names a file
            // called "--check".
            o.configPath = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            o.configPath = arg.substr(9);
        } else {
            return UsageError { "unknown argument '" + arg + "'" };
        }
        // Catches "--config=" and an empty argument after --config.
        if (o.configPath.empty())
            return UsageError { "--config wants a file" };
    }
    return o;
}

std::string usageText(const std::string& program)
{
    return "usage: " + program + " [--config FILE] [--check | --purge]\n"
        + "Polls the sensor meters and RF gateways that the configuration names and publishes\n"
          "their values to an MQTT broker, with Home Assistant's discovery.\n"
          "  --config FILE  the configuration (default "
        + kDefaultConfigPath
        + ")\n"
          "  --check        read the configuration, say what is wrong or \"configuration OK\",\n"
          "                 and exit (0 or 2); nothing is sent anywhere\n"
          "  --purge        clear every retained topic of this bridge's base topic from the\n"
          "                 broker (for an uninstall or a new base_topic), and exit; refused\n"
          "                 while a bridge runs on that base topic\n"
          "  --help, --version\n";
}
