// The few POSIX file calls the settings file and the exports make, behind a seam so that tests
// can make any one of them fail with a chosen errno (root ignores read-only directories). On
// Windows the same calls on the C runtime's descriptors: paths are UTF-8, made UTF-16 for the
// system; files are binary; a rename replaces its target.
#pragma once

#include "PlatformFileFlags.h" // O_CLOEXEC, O_NOFOLLOW: one a platform

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Each returns what the POSIX call of that name returns and leaves errno set on failure.
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buf, size_t count);
    virtual ssize_t write(int fd, const void* buf, size_t count);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int stat(const char* path, struct stat* st);
    virtual int lstat(const char* path, struct stat* st);
    virtual ssize_t readlink(const char* path, char* buf, size_t size);
    virtual int access(const char* path, int mode);

    static FileSystem& system();

    // The file that replacing `path` must replace: `path` itself or, through any symlinks (a
    // relative one counts from its own folder), the file they end at, so that a link the user
    // made stays a link. Raises InOutError (ELOOP past 40 links).
    std::string linkTarget(const std::string& path);

    // Writes all of `bytes` to `fd`, going on after short and interrupted writes; returns 0, or
    // the errno of the write that failed (ENOSPC for one that took nothing).
    int writeAll(int fd, std::string_view bytes);
};
