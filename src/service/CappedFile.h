// A file read whole, but never more than a cap: a configuration, a password, a certificate. A
// path pointed at something endless (/dev/zero, a growing log) fails instead of filling memory.
#pragma once

#include "service/Result.h"

#include <cstddef>
#include <string>

// The file's bytes; the failure is the system's reason ("No such file or directory") or
// "larger than N bytes".
Result<std::string> readCappedFile(const std::string& path, size_t maxBytes);
