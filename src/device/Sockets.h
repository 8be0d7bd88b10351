// The system's socket declarations, and the handle type the seams pass: a descriptor on POSIX,
// a 64-bit SOCKET on Windows. CMake puts the platform's folder on the include path.
#pragma once

#include "PlatformSockets.h" // one a platform, from src/platform/<platform>

// Makes the system's sockets usable in this process (Winsock's start-up; nothing on POSIX).
// Raises SocketError when they cannot be had.
void startSockets();
