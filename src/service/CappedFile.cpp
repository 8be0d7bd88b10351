/*
 * Reads in chunks of up to 64 KiB and checks the size after each one, so the text passes the cap
 * by at most one chunk before it is refused. Every return after a successful open closes the
 * descriptor first.
 */
#include "service/CappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Result<std::string> readCappedFile(const std::string& path, size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Failure { std::strerror(errno) };
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            return Failure { std::strerror(error) };
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > maxBytes) {
            ::close(fd);
            return Failure { "larger than " + std::to_string(maxBytes) + " bytes" };
        }
    }
    ::close(fd);
    return text;
}
