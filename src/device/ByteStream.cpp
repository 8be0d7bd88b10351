#include "device/ByteStream.h"

#include "text/Errors.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kReadChunk = 16 * 1024;
}

size_t MemoryStream::read(char* buf, size_t size, int /*timeoutMs*/)
{
    if (pos_ == data_.size()) {
        if (stallAtEnd_)
            throw ReadTimeoutError();
        return 0;
    }
    size_t n = std::min({ size, chunk_, data_.size() - pos_ });
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

bool BufferedReader::fill(int timeoutMs)
{
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ > kReadChunk) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[kReadChunk];
    const size_t got = stream_.read(chunk, sizeof chunk, timeoutMs);
    buf_.append(chunk, got);
    received_ += got;
    return got > 0;
}

bool BufferedReader::readLine(std::string& line, size_t maxLength, int timeoutMs)
{
    line.clear();
    for (;;) {
        const char* start = buf_.data() + pos_;
        size_t avail = buf_.size() - pos_;
        const void* lf = std::memchr(start, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
        line.append(start, take);
        pos_ += take;
        if (lf) {
            ++pos_;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() > maxLength)
                throw HttpProtocolError::lineTooLong();
            return true;
        }
        // One byte of slack: it may be the CR that belongs to the terminator.
        if (line.size() > maxLength + 1)
            throw HttpProtocolError::lineTooLong();
        if (!fill(timeoutMs))
            return false;
    }
}

size_t BufferedReader::readBlock(std::string& out, size_t count, int timeoutMs)
{
    size_t done = 0;
    while (done < count) {
        if (pos_ == buf_.size() && !fill(timeoutMs))
            break;
        size_t take = std::min(count - done, buf_.size() - pos_);
        out.append(buf_, pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

void BufferedReader::readToEnd(std::string& out, int timeoutMs)
{
    for (;;) {
        out.append(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        if (!fill(timeoutMs))
            return;
    }
}
