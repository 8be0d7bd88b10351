/*
 * Bounds waits by a deadline and cuts a byte stream into lines and blocks. The three reads of
 * BufferedReader share one buffer: they take from pos_ onward and call fill when it runs dry, and
 * fill turns the ReadBound into the time-out of a single stream read. A line or block may
 * therefore span several reads, each with less time left.
 */
#include "device/ByteStream.h"

#include "text/Errors.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kReadChunk = 16 * 1024;
}

int Deadline::remainingMs(int cap) const
{
    // Without a deadline the cap passes through unchanged, so -1 stays "no bound".
    if (at_ == Clock::time_point::max())
        return cap;
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounding up turns 0.4 ms into 1, so that 0 can only mean the deadline has passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // With 1200 ms left, a cap of 500 gives 500 and a cap of -1 gives 1200.
    const long long bounded = cap >= 0 && cap < ms ? cap : ms;
    return static_cast<int>(std::min<long long>(bounded, INT32_MAX));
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

bool BufferedReader::fill(const ReadBound& bound)
{
    const int timeoutMs = bound.timeoutMs();
    // A wait of 0 would only take what is already there; past the deadline nothing is taken.
    if (timeoutMs == 0)
        throw ReadTimeoutError();
    // Consumed bytes are dropped at once when nothing else is buffered; otherwise only past 16
    // KiB, so that small reads don't shift the rest each time.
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

bool BufferedReader::readLine(std::string& line, size_t maxLength, const ReadBound& bound)
{
    line.clear();
    for (;;) {
        const char* start = buf_.data() + pos_;
        size_t avail = buf_.size() - pos_;
        const void* lf = std::memchr(start, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
        // The bytes searched move into the line, so the next round looks for the LF in new bytes
        // only.
        line.append(start, take);
        pos_ += take;
        if (lf) {
            ++pos_;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // With maxLength 10, ten bytes plus CR LF pass, since the CR is already gone here;
            // eleven bytes plus LF raise.
            if (line.size() > maxLength)
                throw HttpProtocolError::lineTooLong();
            return true;
        }
        // One byte of slack: it may be the CR that belongs to the terminator.
        if (line.size() > maxLength + 1)
            throw HttpProtocolError::lineTooLong();
        if (!fill(bound))
            return false;
    }
}

size_t BufferedReader::readBlock(std::string& out, size_t count, const ReadBound& bound)
{
    size_t done = 0;
    while (done < count) {
        if (pos_ == buf_.size() && !fill(bound))
            break;
        size_t take = std::min(count - done, buf_.size() - pos_);
        out.append(buf_, pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool BufferedReader::readToEnd(std::string& out, size_t maxSize, const ReadBound& bound)
{
    for (;;) {
        // The room left is computed without wrapping below zero, and what `out` held before
        // counts: with maxSize 100 and 90 bytes in `out`, 11 buffered bytes return false and are
        // not appended.
        if (buffered() > maxSize - std::min(maxSize, out.size()))
            return false;
        out.append(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        if (!fill(bound))
            return true;
    }
}
