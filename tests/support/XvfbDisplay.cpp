/*
 * Starts a private Xvfb and learns its display number through a pipe, then ends and reaps it in
 * the destructor. Both this class and runProgram start their child through spawn, which searches
 * PATH and passes on the current environment. Failures are kept as text in error_ rather than
 * thrown, so callers must check running() before using the name.
 */
#include "support/XvfbDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kStartTimeoutMs = 10000;

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; posix_spawnp takes them
    // as non-const but does not change them.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value here, not errno.
    if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

} // namespace

XvfbDisplay::XvfbDisplay()
{
    int fds[2];
    // Close-on-exec keeps both original ends out of the server; the copy that dup2 makes on
    // descriptor 3 lacks the flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The server writes the display number it found free to the descriptor given by -displayfd.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    pid_ = spawn({ "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                     "-noreset" },
        &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid_ < 0) {
        error_ = "Xvfb could not be started (is the xvfb package installed?)";
        ::close(fds[0]);
        return;
    }
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    // The number may arrive in pieces and is complete only at the newline: "9" and then "9\n" give
    // ":99".
    while (number.empty() || number.back() != '\n') {
        // The limit holds for each wait, not for the whole loop.
        if (::poll(&p, 1, kStartTimeoutMs) <= 0)
            break;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // 0 means that the write end is closed: the server ended before it reported a number.
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        // pid_ stays set, so running() is false but the destructor still ends the server.
        error_ = "Xvfb did not report a display number";
        return;
    }
    number.pop_back();
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, which would otherwise stay a zombie; a signal that interrupts the
    // wait only repeats it.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
}

int runProgram(const std::string& program, const std::initializer_list<std::string>& args)
{
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, nullptr);
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A program killed by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
