// The run of a headless program: its log lines, its answers to the command line, the signals
// that stop it (or reload it) and its exit codes, alike in both programs so that a unit file, a
// container or a script reads them the same way.
#pragma once

#include "service/CommandLine.h"

#include <csignal>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

enum class ExitCode {
    Ok = 0,
    Failed = 1, // it could not run: a port taken, a client that cannot be set up
    BadInput = 2, // a bad flag or a bad configuration: running again will not help
};

struct ProgramInfo {
    const char* name; // "quorix4600-exporter": the log lines' prefix
    const char* version;
    std::string (*usage)(const std::string& invokedAs);
};

// "NAME: line" on stderr, whole lines from any thread.
class ServiceLog {
public:
    explicit ServiceLog(const char* program)
        : program_(program)
    {
    }
    void operator()(const std::string& line) const;

private:
    const char* program_;
};

ExitCode showHelp(const ProgramInfo& program, const char* invokedAs);
ExitCode showVersion(const ProgramInfo& program);
ExitCode showUsageError(const ProgramInfo& program, const char* invokedAs, const UsageError& e);

// Prints the help, the version, or the usage error with the usage; the code to exit with, or
// nothing when the program is to run with its options.
template <typename Options>
std::optional<ExitCode> answerCommandLine(
    const ProgramInfo& program, const char* invokedAs, const CommandLine<Options>& parsed)
{
    if (std::holds_alternative<ShowHelp>(parsed))
        return showHelp(program, invokedAs);
    if (std::holds_alternative<ShowVersion>(parsed))
        return showVersion(program);
    if (const auto* e = std::get_if<UsageError>(&parsed))
        return showUsageError(program, invokedAs, *e);
    return std::nullopt;
}

// The whole of a program's main: parses the command line, answers what ends the program at once,
// else runs `serve` with the options. The code to exit with.
template <typename Options, typename Serve>
int runService(const ProgramInfo& program, int argc, char** argv,
    CommandLine<Options> (*parse)(int, const char* const*), Serve&& serve)
{
    const CommandLine<Options> parsed = parse(argc, argv);
    if (const auto answered = answerCommandLine(program, argv[0], parsed))
        return static_cast<int>(*answered);
    return static_cast<int>(serve(std::get<Options>(parsed)));
}

// The signals that stop or reload the program go to one thread of their own; every other thread
// has them blocked. Make it before any other thread starts.
class SignalThread {
public:
    explicit SignalThread(std::initializer_list<int> signals);
    // Starts the thread; `handle` runs on it for each signal that comes. It lives until the
    // process ends.
    void start(std::function<void(int signal)> handle);

private:
    sigset_t signals_;
};

// Ends the process at once with its output flushed: threads still holding a device up to its
// deadline are not waited for.
[[noreturn]] void exitNow(ExitCode code);
