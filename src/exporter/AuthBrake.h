// Failed basic-auth attempts from one address answered later and later: a guesser waits longer
// for each wrong password, a user who mistyped once hardly notices.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class AuthBrake {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay { 250 };
    static constexpr std::chrono::milliseconds kMaxDelay { 8000 };
    // A failure this old no longer slows the next one.
    static constexpr std::chrono::minutes kForgetAfter { 10 };
    // Addresses remembered; past this the stale ones go, then any.
    static constexpr size_t kMaxAddresses = 10000;

    // How long the answer to this failure from `address` waits: doubling with each failure in a
    // row.
    std::chrono::milliseconds failed(
        const std::string& address, Clock::time_point now = Clock::now());
    // A password that passed ends the address's run of failures.
    void passed(const std::string& address);

private:
    struct Run {
        int failures = 0;
        Clock::time_point last;
    };
    void makeRoom(Clock::time_point now);

    std::mutex mutex_;
    std::unordered_map<std::string, Run> runs_;
    std::atomic<size_t> remembered_ { 0 }; // runs_.size(), so that a pass costs no lock
};
