// A program a test or benchmark starts (a simulator, an exporter), its output in a file, its CPU
// time and memory read from /proc. Ended when the object goes, and by the kernel should the
// starting process die first.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ChildProcess {
public:
    // Starts `args` (the program first) with stdout and stderr into `logPath`, or stderr into
    // `errorPath` when one is given.
    ChildProcess(std::vector<std::string> args, std::string logPath, std::string errorPath = {})
        : log_(std::move(logPath))
        , errorLog_(std::move(errorPath))
    {
        // Emptied here, before the fork: a reader never sees what an earlier run left in them.
        const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = errorLog_.empty()
            ? out
            : ::open(errorLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (err != out)
            ::close(err);
        ::close(out);
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first word after `prefix` in the output, once it appears within `timeoutMs`; nullopt
    // when the program ends or the time passes first.
    std::optional<std::string> waitForWordAfter(const std::string& prefix, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = output();
            const size_t at = text.find(prefix);
            if (at != std::string::npos) {
                const size_t from = at + prefix.size();
                const size_t to = text.find_first_of(" \r\n\"", from);
                if (to != std::string::npos)
                    return text.substr(from, to - from);
            }
            if (!running())
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::string output() const { return fileText(log_); }
    // What went to stderr, when it has a file of its own.
    std::string errors() const { return fileText(errorLog_); }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }

    // The exit code once the program ends within `timeoutMs`; nullopt while it runs, -1 when a
    // signal ended it.
    std::optional<int> exitCode(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return running() ? std::nullopt : exitCode_;
    }

    // utime + stime so far, in seconds.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name in parentheses may hold spaces: the fields start after the last ')'.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15) {
                stime = std::stoull(field);
                break;
            }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // A "kB" field of /proc/<pid>/status (VmRSS, VmHWM), in kB; 0 when missing.
    long statusKb(const std::string& name) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(name + ":", 0) == 0)
                return std::stol(line.substr(name.size() + 1));
        }
        return 0;
    }

    // SIGTERM, then SIGKILL if it is still there after two seconds.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT); // a stopped program takes the SIGTERM once it goes on
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static std::string fileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string log_;
    std::string errorLog_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};
