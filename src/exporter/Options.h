// The exporter's command line.
#pragma once

#include "exporter/AllowList.h"
#include "exporter/Server.h"
#include "service/CommandLine.h"

#include <string>

struct ExporterOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 9746; // 0 picks a free port
    AllowList allow = *AllowList::parse(AllowList::kDefault);
    int maxProbes = 64;
    int threads = 0; // 0: one event loop a core the process may use
    int maxConnections = ServerSettings::kDefaultMaxConnections;
    std::string webConfigFile; // empty: plain HTTP, no users
};

// Past these, --threads is refused: a loop a core, on machines far larger than today's.
inline constexpr int kMaxThreads = 1024;
inline constexpr int kMaxConnectionsLimit = 1 << 20;

// The cores this process may run on, at least 1.
int usableCores();

CommandLine<ExporterOptions> parseOptions(int argc, const char* const* argv);

std::string usageText(const std::string& program);
