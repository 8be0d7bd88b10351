// The exporter's command line.
#pragma once

#include "exporter/AllowList.h"
#include "service/CommandLine.h"

#include <string>

struct ExporterOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 9746; // 0 picks a free port
    AllowList allow = *AllowList::parse(AllowList::kDefault);
    int maxProbes = 64;
    std::string webConfigFile; // empty: plain HTTP, no users
};

CommandLine<ExporterOptions> parseOptions(int argc, const char* const* argv);

std::string usageText(const std::string& program);
