// Prometheus's own reader of the text format, as a second opinion on every exposition a test
// produces.
#pragma once

#include "support/TempDir.h"

#include <cstdio>
#include <fstream>
#include <string>

inline constexpr const char* kPromtool = "/usr/bin/promtool";

// "" when `promtool check metrics` reads `text` without a parse error or lint problem, else what
// it said.
inline std::string promtoolProblems(const std::string& text)
{
    TempDir dir;
    const std::string input = dir.path() + "/metrics.txt";
    std::ofstream(input, std::ios::binary) << text;
    const std::string command
        = std::string(kPromtool) + " check metrics < '" + input + "' 2>&1; echo \"rc=$?\"";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out == "rc=0\n" ? std::string() : out;
}
