// The bridge's command line.
#pragma once

#include <string>
#include <variant>

struct BridgeOptions {
    std::string configPath;
    bool checkOnly = false;
};
struct ShowHelp { };
struct ShowVersion { };
struct UsageError {
    std::string message;
};

using ParsedOptions = std::variant<BridgeOptions, ShowHelp, ShowVersion, UsageError>;

ParsedOptions parseOptions(int argc, const char* const* argv);
std::string usageText(const std::string& program);
