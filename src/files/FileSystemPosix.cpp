/*
 * Hands each virtual call to the POSIX function of its name, so results and errno pass through
 * unchanged. linkTarget goes through the virtual lstat and readlink, so an override steers it too;
 * the saves call it first and then work on the path it returns.
 */
#include "files/FileSystem.h"
#include "text/Errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int FileSystem::open(const char* path, int flags, mode_t mode)
{
    // Without the :: the name would find this member and call itself.
    return ::open(path, flags, mode);
}
ssize_t FileSystem::read(int fd, void* buf, size_t count)
{
    return ::read(fd, buf, count);
}
ssize_t FileSystem::write(int fd, const void* buf, size_t count)
{
    return ::write(fd, buf, count);
}
int FileSystem::fsync(int fd)
{
    return ::fsync(fd);
}
int FileSystem::close(int fd)
{
    return ::close(fd);
}
int FileSystem::rename(const char* from, const char* to)
{
    return ::rename(from, to);
}
int FileSystem::unlink(const char* path)
{
    return ::unlink(path);
}
int FileSystem::stat(const char* path, struct stat* st)
{
    return ::stat(path, st);
}

int FileSystem::lstat(const char* path, struct stat* st)
{
    return ::lstat(path, st);
}
ssize_t FileSystem::readlink(const char* path, char* buf, size_t size)
{
    return ::readlink(path, buf, size);
}
int FileSystem::access(const char* path, int mode)
{
    return ::access(path, mode);
}

FileSystem& FileSystem::system()
{
    static FileSystem fs;
    return fs;
}

std::string FileSystem::linkTarget(const std::string& path)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st { };
        // A path lstat cannot reach ends the walk too, so a file not yet made still gets its name.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string target(4096, '\0');
        const ssize_t n = readlink(p.c_str(), target.data(), target.size());
        if (n < 0)
            throw InOutError::fromErrno(errno);
        target.resize(static_cast<size_t>(n));
        // With p at /a/b/x and a link text of y, this gives /a/b/y.
        if (target.empty() || target[0] != '/') {
            const size_t slash = p.rfind('/');
            if (slash != std::string::npos)
                target = p.substr(0, slash + 1) + target;
        }
        p = target;
    }
    throw InOutError::fromErrno(ELOOP);
}
