// The server's listening socket on HOST:PORT.
#pragma once

#include "service/Result.h"

#include <string>

// A socket listening on HOST:PORT, or the system's reason why not.
Result<int> listeningSocket(const std::string& host, int port);
// The port `fd` is bound to.
int boundPort(int fd);
