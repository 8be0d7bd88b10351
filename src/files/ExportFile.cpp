#include "files/ExportFile.h"

#include "text/Errors.h"

#include <cerrno>
#include <fcntl.h>

void writeFileWhole(const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>& sink)>& produce,
    FileSystem& fs)
{
    // Through a link to the file it points to, as the settings file is saved: the link stays.
    const std::string target = fs.linkTarget(path);
    const std::string part = target + ".part";
    // O_NOFOLLOW: a link planted under the part name is not written through.
    const int fd
        = fs.open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw InOutError::fromErrno(errno);
    bool open = true;
    try {
        produce([&](std::string_view bytes) {
            if (const int err = fs.writeAll(fd, bytes); err != 0)
                throw InOutError::fromErrno(err);
        });
        if (fs.fsync(fd) != 0)
            throw InOutError::fromErrno(errno);
        open = false;
        if (fs.close(fd) != 0)
            throw InOutError::fromErrno(errno);
        if (fs.rename(part.c_str(), target.c_str()) != 0)
            throw InOutError::fromErrno(errno);
    } catch (...) {
        if (open)
            fs.close(fd);
        fs.unlink(part.c_str());
        throw;
    }
}
