// The socket declarations on Windows; the handle the seams pass is a 64-bit SOCKET.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
