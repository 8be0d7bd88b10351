/*
 * Repeats the virtual write, dropping the bytes it took from the view's front, until none is left
 * or one fails.
 */
#include "files/FileSystem.h"

#include <cerrno>

int FileSystem::writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}
