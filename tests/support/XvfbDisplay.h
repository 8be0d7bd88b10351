// An X server of the test's own: Xvfb on the first free display number, no TCP listener, ended
// with the test program. For the few tests that need what only a real display does (events
// that come over the X connection).
#pragma once

#include <string>
#include <sys/types.h>

class XvfbDisplay {
public:
    // Starts Xvfb and waits until it has chosen its display; on failure `error()` says why.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid_ > 0 && error_.empty(); }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
};

// Runs a program found on PATH with `args` and waits for it; returns its exit status, or -1
// when it could not be started or did not exit normally.
int runProgram(const std::string& program, const std::initializer_list<std::string>& args);
