// The bridge's command line.
#pragma once

#include "service/CommandLine.h"

#include <string>

struct BridgeOptions {
    std::string configPath;
    bool checkOnly = false;
};

using ParsedOptions = CommandLine<BridgeOptions>;

ParsedOptions parseOptions(int argc, const char* const* argv);
std::string usageText(const std::string& program);
