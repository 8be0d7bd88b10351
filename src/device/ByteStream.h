// The narrow seam the HTTP response reader reads through: a socket in the program, canned bytes
// in tests and fuzzing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A point in time that bounds every wait of one poll; `never` for readers without a bound.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline after(int ms) { return Deadline(Clock::now() + std::chrono::milliseconds(ms)); }
    static Deadline at(Clock::time_point when) { return Deadline(when); }
    static Deadline never() { return Deadline(Clock::time_point::max()); }

    // Milliseconds left, rounded up so that a wait never ends before the deadline; 0 once it
    // has passed; capped at `cap` (a negative cap means none).
    int remainingMs(int cap = -1) const;
    bool passed() const { return Clock::now() >= at_; }
    Clock::time_point when() const { return at_; }

private:
    explicit Deadline(Clock::time_point at)
        : at_(at)
    {
    }
    Clock::time_point at_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads 1..size bytes, or returns 0 at the end of the stream. Raises ReadTimeoutError when
    // nothing arrives within timeoutMs, SocketError when the connection fails.
    virtual size_t read(char* buf, size_t size, int timeoutMs) = 0;
};

// Plays fixed bytes, at most `chunk` at a time (1 feeds a reader byte by byte). At the end it
// reports the end of the stream, or a time-out when `stallAtEnd` is set (a silent peer).
class MemoryStream : public ByteStream {
public:
    explicit MemoryStream(std::string data, size_t chunk = SIZE_MAX, bool stallAtEnd = false)
        : data_(std::move(data))
        , chunk_(chunk)
        , stallAtEnd_(stallAtEnd)
    {
    }
    size_t read(char* buf, size_t size, int timeoutMs) override;
    size_t consumed() const { return pos_; }

private:
    std::string data_;
    size_t pos_ = 0;
    size_t chunk_;
    bool stallAtEnd_;
};

// How long the reads of one answer may wait: all of them until `deadline`, and each one at most
// `perReadMs` (negative: no bound of its own). Either bound raises ReadTimeoutError.
struct ReadBound {
    Deadline deadline = Deadline::never();
    int perReadMs = -1;

    int timeoutMs() const { return deadline.remainingMs(perReadMs); }
};

// Buffers a stream for line and block reads. What a read takes beyond the bytes asked for stays
// buffered; the client treats such bytes after a complete answer as a connection out of step.
class BufferedReader {
public:
    explicit BufferedReader(ByteStream& stream)
        : stream_(stream)
    {
    }
    // Reads up to and including the next LF into `line`, without the LF and one CR before it.
    // Returns false when the stream ended first; `line` then holds the bytes received.
    // Raises HttpProtocolError::lineTooLong past `maxLength` bytes.
    bool readLine(std::string& line, size_t maxLength, const ReadBound& bound);
    // Appends up to `count` bytes to `out`; returns how many came before the end of the stream.
    size_t readBlock(std::string& out, size_t count, const ReadBound& bound);
    // Appends everything until the end of the stream; returns false, with `out` at most
    // `maxSize` bytes, as soon as the stream holds more than that.
    bool readToEnd(std::string& out, size_t maxSize, const ReadBound& bound);

    size_t buffered() const { return buf_.size() - pos_; }
    // Bytes taken from the stream so far, whether consumed or still buffered.
    size_t received() const { return received_; }
    // Bytes handed out by the reads so far.
    size_t consumed() const { return received_ - buffered(); }

private:
    bool fill(const ReadBound& bound);

    ByteStream& stream_;
    std::string buf_;
    size_t pos_ = 0;
    size_t received_ = 0;
};
