// The system's socket declarations, and the handle type the seams pass: a descriptor on POSIX,
// a 64-bit SOCKET on Windows. The one place that names the platform; the sources that use it
// are chosen by CMake.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>

using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// Makes the system's sockets usable in this process (Winsock's start-up; nothing on POSIX).
// Raises SocketError when they cannot be had.
void startSockets();
