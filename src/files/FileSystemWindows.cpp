#include "files/FileSystem.h"
#include "text/Errors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// UTF-8 to UTF-16; empty for bytes that are no UTF-8 (EINVAL then).
std::wstring wide(const char* path)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string utf8(const std::wstring& w)
{
    const int n = ::WideCharToMultiByte(
        CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(
        CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The errno of a failed Windows call, in the meaning InOutError reads it by.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// Runs a call on the UTF-16 form of `path`; -1 with EINVAL when it has none.
template <typename Call> int onWide(const char* path, Call call)
{
    const std::wstring w = wide(path);
    if (w.empty() && *path) {
        errno = EINVAL;
        return -1;
    }
    return call(w.c_str());
}

} // namespace

int FileSystem::open(const char* path, int flags, mode_t mode)
{
    // Binary: text mode would turn each "\n" of a write into "\r\n".
    return onWide(path, [&](const wchar_t* w) {
        return ::_wopen(
            w, flags | _O_BINARY | _O_NOINHERIT, (mode & 0200 ? _S_IWRITE : 0) | _S_IREAD);
    });
}
ssize_t FileSystem::read(int fd, void* buf, size_t count)
{
    return ::_read(fd, buf, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}
ssize_t FileSystem::write(int fd, const void* buf, size_t count)
{
    return ::_write(fd, buf, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}
int FileSystem::fsync(int fd)
{
    return ::_commit(fd);
}
int FileSystem::close(int fd)
{
    return ::_close(fd);
}
int FileSystem::rename(const char* from, const char* to)
{
    // rename() does not replace an existing file on Windows; this does, and is on the disk when
    // it returns.
    const std::wstring wf = wide(from), wt = wide(to);
    if (wf.empty() || wt.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (!::MoveFileExW(
            wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errno = errnoOf(::GetLastError());
        return -1;
    }
    return 0;
}
int FileSystem::unlink(const char* path)
{
    return onWide(path, [](const wchar_t* w) { return ::_wunlink(w); });
}
int FileSystem::stat(const char* path, struct stat* st)
{
    return onWide(path, [&](const wchar_t* w) {
        struct _stat64 s { };
        if (::_wstat64(w, &s) != 0)
            return -1;
        *st = {};
        st->st_mode = s.st_mode;
        st->st_size = static_cast<decltype(st->st_size)>(s.st_size);
        st->st_mtime = static_cast<decltype(st->st_mtime)>(s.st_mtime);
        return 0;
    });
}
int FileSystem::lstat(const char* path, struct stat* st)
{
    // The C runtime has no links: linkTarget below asks Windows itself.
    return stat(path, st);
}
ssize_t FileSystem::readlink(const char*, char*, size_t)
{
    errno = EINVAL;
    return -1;
}
int FileSystem::access(const char* path, int mode)
{
    // W_OK is false for a file with the read-only attribute.
    return onWide(path, [&](const wchar_t* w) { return ::_waccess(w, mode); });
}

FileSystem& FileSystem::system()
{
    static FileSystem fs;
    return fs;
}

std::string FileSystem::linkTarget(const std::string& path)
{
    const std::wstring w = wide(path.c_str());
    if (w.empty())
        return path;
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    // A symbolic link: the file it ends at, through every link, as the system resolves it.
    HANDLE h = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A link whose target is gone: the save fails rather than put a file in its place.
        throw InOutError::fromErrno(errnoOf(::GetLastError()));
    }
    std::wstring target(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (n == 0 || n >= target.size())
        throw InOutError::fromErrno(errnoOf(error));
    target.resize(n);
    return utf8(target);
}
