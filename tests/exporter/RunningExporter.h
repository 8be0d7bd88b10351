// The exporter program on a free loopback port, for the tests that run it (EXPORTER_PATH).
#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <cstdint>
#include <string>

// Its output goes to `name`.log in `dir`; `port` is read from its first line, 0 when it did not
// start listening.
struct RunningExporter {
    explicit RunningExporter(const TempDir& dir, const std::string& listen = "127.0.0.1:0",
        const std::string& name = "exporter")
        : process({ EXPORTER_PATH, "--listen", listen }, dir.path() + "/" + name + ".log")
    {
        if (auto at = process.waitForWordAfter("listening on http://127.0.0.1:", 5000))
            port = static_cast<uint16_t>(std::stoul(*at));
    }
    ChildProcess process;
    uint16_t port = 0;
};
