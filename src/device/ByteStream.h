// The narrow seam the HTTP response reader reads through: a socket in the program, canned bytes
// in tests and fuzzing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Buffers a stream for line and block reads. Bytes read past the end of one response stay here
// for the next response on the same connection.
class BufferedReader {
public:
    explicit BufferedReader(ByteStream& stream)
        : stream_(stream)
    {
    }
    // Reads up to and including the next LF into `line`, without the LF and one CR before it.
    // Returns false when the stream ended first; `line` then holds the bytes received.
    // Raises HttpProtocolError::lineTooLong past `maxLength` bytes.
    bool readLine(std::string& line, size_t maxLength, int timeoutMs);
    // Appends up to `count` bytes to `out`; returns how many came before the end of the stream.
    size_t readBlock(std::string& out, size_t count, int timeoutMs);
    // Appends everything until the end of the stream.
    void readToEnd(std::string& out, int timeoutMs);

    size_t buffered() const { return buf_.size() - pos_; }
    // Bytes taken from the stream so far, whether consumed or still buffered.
    size_t received() const { return received_; }

private:
    bool fill(int timeoutMs);

    ByteStream& stream_;
    std::string buf_;
    size_t pos_ = 0;
    size_t received_ = 0;
};
