// The socket declarations on POSIX; the handle the seams pass is a descriptor.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
