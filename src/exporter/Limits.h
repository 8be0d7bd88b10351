// The exporter's bounds in one place: what its flags take and their defaults, and what its server
// holds to. Nothing here includes the server, so that the flag parser sits below it.
#pragma once

#include <chrono>
#include <cstddef>

namespace exporter_limits {

// --max-probes: probes at once, over every loop.
inline constexpr int kDefaultMaxProbes = 64;
inline constexpr int kMaxProbes = 4096;
// --threads: a loop a core, on machines far larger than today's.
inline constexpr int kMaxThreads = 1024;
// --max-connections. One Prometheus keeps one open a target, and tens of thousands of targets
// fit, each costing a few kilobytes.
inline constexpr int kDefaultMaxConnections = 40000;
inline constexpr int kMaxConnections = 1 << 20;

// Connection attempts that may wait for the acceptor. Prometheus starts scrapes in bursts; past
// a full queue the kernel drops an attempt, and the client only tries again a second later.
inline constexpr int kListenBacklog = 4096;
// A connection with no request in this long is closed: long enough to keep Prometheus's
// connections between scrapes, short enough that a client cannot park them for ever.
inline constexpr int kIdleTimeoutSeconds = 90;
// A TLS client sends its hello at once; a connection silent this long is closed, so that a flood
// of them cannot hold the loops' memory.
inline constexpr std::chrono::milliseconds kFirstByteTimeout { 5000 };
inline constexpr size_t kMaxRequestHeadBytes = 64 * 1024;
inline constexpr size_t kMaxRequestBodyBytes = 64 * 1024;
// Probe requests waiting for a fiber on one loop. Past this, or once the oldest has waited this
// long, a new one is refused at once: the oldest go first, and once the load falls the queue
// empties by itself instead of answering only requests whose client has given up.
inline constexpr size_t kMaxQueuedProbes = 4096;
inline constexpr std::chrono::milliseconds kMaxQueueWait { 1000 };

} // namespace exporter_limits
