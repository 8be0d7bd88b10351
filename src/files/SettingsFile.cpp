#include "files/SettingsFile.h"

#include "text/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kCtrlZ = 26;
constexpr size_t kReadChunk = 64 * 1024;

// Runs a call that returns -1 with errno, retrying an interrupted one.
template <typename Call> auto retryEintr(Call call)
{
    for (;;) {
        auto r = call();
        if (r != -1 || errno != EINTR)
            return r;
    }
}

} // namespace

void SettingsLineSplitter::feed(std::string_view bytes)
{
    for (char c : bytes) {
        if (ended_)
            return;
        if (c == '\n') {
            skippingRest_ = false;
            lineStarted_ = false;
            sink_(std::exchange(line_, {}));
            continue;
        }
        if (c == kCtrlZ && !lineStarted_) {
            ended_ = true;
            return;
        }
        lineStarted_ = true;
        if (skippingRest_ || c == '\r')
            continue;
        if (c == kCtrlZ)
            skippingRest_ = true;
        else
            line_ += c;
    }
}

void SettingsLineSplitter::finish()
{
    if (!ended_ && lineStarted_)
        sink_(std::exchange(line_, {}));
    lineStarted_ = false;
    ended_ = true;
}

std::vector<std::string> splitSettingsLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    SettingsLineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
    splitter.feed(bytes);
    splitter.finish();
    return lines;
}

bool loadSettingsFile(const std::string& path,
    const std::function<void(int n, const std::string& value)>& apply, FileSystem& fs)
{
    struct stat st { };
    if (fs.stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    int fd = retryEintr([&] { return fs.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0)
        throw InOutError::fromErrno(errno);

    int n = 0;
    SettingsLineSplitter splitter([&](std::string line) { apply(++n, line); });
    std::string buf(kReadChunk, '\0');
    try {
        for (;;) {
            ssize_t got = retryEintr([&] { return fs.read(fd, buf.data(), buf.size()); });
            if (got < 0)
                throw InOutError::fromErrno(errno);
            if (got == 0 || splitter.ended())
                break;
            splitter.feed(std::string_view(buf.data(), static_cast<size_t>(got)));
        }
        splitter.finish();
    } catch (...) {
        fs.close(fd);
        throw;
    }
    fs.close(fd);
    return true;
}

namespace {

// Writes all of `content` to `fd` and flushes it to the disk; returns 0 or the errno.
int writeAndSync(int fd, const std::string& content, FileSystem& fs)
{
    if (const int err = fs.writeAll(fd, content); err != 0)
        return err;
    return fs.fsync(fd) != 0 ? errno : 0;
}

// Where no file can be made beside it, the existing file is overwritten in place: better than
// losing the user's entries, though a failure now may leave it short.
void writeInPlace(const std::string& target, const std::string& content, FileSystem& fs)
{
    int fd = retryEintr([&] { return fs.open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0); });
    if (fd < 0)
        throw InOutError::fromErrno(errno);
    const int err = writeAndSync(fd, content, fs);
    if (err != 0) {
        fs.close(fd);
        throw InOutError::fromErrno(err);
    }
    if (fs.close(fd) != 0)
        throw InOutError::fromErrno(errno);
}

} // namespace

void saveSettingsFile(
    const std::string& path, const std::vector<std::string>& lines, FileSystem& fs)
{
    std::string content;
    for (const auto& line : lines) {
        content += line;
        content += "\r\n";
    }

    const std::string target = fs.linkTarget(path);
    // Keep the mode of the file being replaced; a new file gets the usual 0666 less umask.
    mode_t mode = 0666;
    struct stat st { };
    const bool replacing = fs.stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replacing) {
        mode = st.st_mode & 07777;
        // The rename would replace a file the user made read-only.
        if (fs.access(target.c_str(), W_OK) != 0)
            throw InOutError::fromErrno(errno);
    }

    // One fixed name: a save killed halfway leaves at most this file, which the next one reuses.
    const std::string tmp = target + kTemporarySuffix;
    fs.unlink(tmp.c_str());
    int fd = retryEintr(
        [&] { return fs.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
    if (fd < 0) {
        const int err = errno;
        if (replacing && (err == EACCES || err == EPERM)) {
            writeInPlace(target, content, fs);
            return;
        }
        throw InOutError::fromErrno(err);
    }

    if (const int err = writeAndSync(fd, content, fs); err != 0) {
        fs.close(fd);
        fs.unlink(tmp.c_str());
        throw InOutError::fromErrno(err);
    }
    if (fs.close(fd) != 0) {
        int err = errno;
        fs.unlink(tmp.c_str());
        throw InOutError::fromErrno(err);
    }
    if (fs.rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        fs.unlink(tmp.c_str());
        throw InOutError::fromErrno(err);
    }
}
