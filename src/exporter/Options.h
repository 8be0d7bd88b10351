// The exporter's command line.
#pragma once

#include "exporter/AllowList.h"
#include "exporter/Limits.h"
#include "service/CommandLine.h"

#include <string>

struct ExporterOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 9746; // 0 picks a free port
    AllowList allow = *AllowList::parse(AllowList::kDefault);
    int maxProbes = exporter_limits::kDefaultMaxProbes;
    int threads = 0; // 0: one event loop a core the process may use
    int maxConnections = exporter_limits::kDefaultMaxConnections;
    std::string webConfigFile; // empty: plain HTTP, no users
};

inline constexpr int kMaxThreads = exporter_limits::kMaxThreads;
inline constexpr int kMaxConnectionsLimit = exporter_limits::kMaxConnections;

// The cores this process may run on, at least 1.
int usableCores();

CommandLine<ExporterOptions> parseOptions(int argc, const char* const* argv);

std::string usageText(const std::string& program);
