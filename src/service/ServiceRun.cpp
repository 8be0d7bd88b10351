/*
 * Logs to stderr, answers the command line, takes chosen signals on one thread and ends the
 * process. SignalThread works in two steps: the constructor blocks the signals, and start() then
 * collects them with sigwait.
 */
#include "service/ServiceRun.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

void ServiceLog::operator()(const std::string& line) const
{
    static std::mutex mutex;
    // The mutex is static, so all ServiceLog objects share it and their lines do not mix.
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s: %s\n", program_, line.c_str());
    std::fflush(stderr);
}

ExitCode showHelp(const ProgramInfo& program, const char* invokedAs)
{
    std::fputs(program.usage(invokedAs).c_str(), stdout);
    return ExitCode::Ok;
}

ExitCode showVersion(const ProgramInfo& program)
{
    std::printf("%s %s\n", program.name, program.version);
    return ExitCode::Ok;
}

ExitCode showUsageError(const ProgramInfo& program, const char* invokedAs, const UsageError& e)
{
    std::fprintf(
        stderr, "%s: %s\n%s", program.name, e.message.c_str(), program.usage(invokedAs).c_str());
    return ExitCode::BadInput;
}

SignalThread::SignalThread(std::initializer_list<int> signals)
{
    sigemptyset(&signals_);
    for (int s : signals)
        sigaddset(&signals_, s);
    // New threads inherit this mask; one started earlier could still take a signal by its default
    // action.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    // A peer that closes mid-write is an error of that write, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
}

void SignalThread::start(std::function<void(int signal)> handle)
{
    // The lambda owns copies, so the detached thread does not need the SignalThread object.
    std::thread([signals = signals_, handle = std::move(handle)] {
        while (true) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0)
                handle(signal);
        }
    }).detach();
}

void exitNow(ExitCode code)
{
    // _exit does not flush stdio, so buffered output would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(static_cast<int>(code));
}
