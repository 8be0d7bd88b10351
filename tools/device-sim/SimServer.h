// The simulator's devices on their sockets: binding them, then answering every connection of
// every device from one thread, without a slow client ever holding up another device.
#pragma once

#include "Simulator.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Endpoint {
    std::string address; // dotted IPv4
    uint16_t port = 0; // 0 picks one
};

struct SimDevice {
    std::string label; // printed before the address once it listens: "rf", "meter", "gateway"
    std::string role; // for messages: "RF gateway", "sensor meter"
    Endpoint endpoint;
    Fault fault = Fault::None;
    int index = 0; // which of its kind, for its own curves
    std::string (*document)(double seconds, long now, int index) = nullptr;
    int listenFd = -1;
};

// Binds and listens on each device's endpoint, filling in the ports chosen for port 0; false
// after printing why to stderr. With `consecutive`, the devices take the ports from the first
// device's port on, one each; a first port of 0 picks a run of free ones.
bool listenAll(std::vector<SimDevice>& devices, bool consecutive, const char* program);

struct ServeOptions {
    std::string controlFile; // read again whenever it changes; empty: none
    bool steady = false; // every document as at the start: the same values, date and time
};

// Answers every device's connections until `stop` is set (by a signal), then closes them all.
void serveUntil(std::vector<SimDevice>& devices, const volatile std::sig_atomic_t& stop,
    const ServeOptions& options);
void serveUntil(std::vector<SimDevice>& devices, const volatile std::sig_atomic_t& stop);

} // namespace sim
