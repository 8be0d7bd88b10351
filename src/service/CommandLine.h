// What a headless program's command line asks for: a run with its options, or an answer that
// ends the program at once (its help, its version, a usage error).
#pragma once

#include <string>
#include <variant>

struct ShowHelp { };
struct ShowVersion { };
struct UsageError {
    std::string message; // one line, naming the argument at fault
};

template <typename Options>
using CommandLine = std::variant<Options, ShowHelp, ShowVersion, UsageError>;
