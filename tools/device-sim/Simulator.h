// A simulated RF gateway and sensor meter: the documents they serve and how they misbehave.
#pragma once

#include <optional>
#include <string>

namespace sim {

enum class Fault { None, NotFound, Redirect, Auth, Slow, Silent, Reset, Http10, BadChunk };

// "404", "redirect", "auth", "slow", "silent", "reset", "http10", "badchunk" or "none".
std::optional<Fault> parseFault(const std::string& name);
const char* faultNames();

// Documents at `seconds` since the simulator started, `now` the wall clock for date and time.
std::string rfDocument(double seconds, long now);
std::string meterDocument(double seconds, long now);

// What a device does with one request.
struct Answer {
    std::string bytes;
    bool close = false; // close after sending
    bool reset = false; // reset instead of answering
    bool silent = false; // never answer
    int delayMs = 0;
};
Answer answer(const std::string& request, const std::string& document, Fault fault);

} // namespace sim
