// The bridge's command line.
#pragma once

#include "service/CommandLine.h"

#include <string>

enum class BridgeAction {
    Run,
    Check, // --check: the configuration only
    Purge, // --purge: this bridge's retained topics cleared from the broker
};

struct BridgeOptions {
    std::string configPath;
    BridgeAction action = BridgeAction::Run;
};

using ParsedOptions = CommandLine<BridgeOptions>;

ParsedOptions parseOptions(int argc, const char* const* argv);
std::string usageText(const std::string& program);
