// The failures of the program. Messages are Windows-1252 bytes, like every other text; the
// error display appends its period rule, so no message here ends with one unless it is the
// platform's own wording.
#pragma once

#include <exception>
#include <string>

class Error : public std::exception {
public:
    explicit Error(std::string message)
        : message_(std::move(message))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Settings file input and output; `code` is in the numbering the messages are keyed by.
class InOutError : public Error {
public:
    explicit InOutError(int code);
    InOutError(int code, std::string message)
        : Error(std::move(message))
        , code_(code)
    {
    }
    int code() const noexcept { return code_; }

    // Maps a Linux errno onto that numbering (ENOENT is 2, EACCES is 5, ENOSPC is 101, ...).
    static InOutError fromErrno(int err);
    static std::string messageFor(int code);

private:
    int code_;
};

// "Socket-Fehler # <number>\r\n<text>", numbered as Windows sockets number them.
class SocketError : public Error {
public:
    explicit SocketError(int number);
    int number() const noexcept { return number_; }

    // Maps a Linux errno onto the Windows socket numbering (ECONNREFUSED is 10061, ...).
    static SocketError fromErrno(int err);
    static int numberForErrno(int err);
    static std::string textFor(int number);

    static constexpr int kHostNotFound = 11001;

private:
    int number_;
};

// A non-2xx answer; the message is the status line exactly as received.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, std::string statusLine)
        : Error(std::move(statusLine))
        , status_(status)
    {
    }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The device closed the connection where an answer had to go on.
class ConnectionClosedError : public Error {
public:
    ConnectionClosedError();
};

class ReadTimeoutError : public Error {
public:
    ReadTimeoutError();
};

// Any other malformed answer ("Undefined situation", a too long line, a bad chunk size).
class HttpProtocolError : public Error {
public:
    using Error::Error;
    static HttpProtocolError undefinedSituation();
    static HttpProtocolError lineTooLong();
    static HttpProtocolError badChunkSize();
    // Past the caps on what one answer may make the program hold.
    static HttpProtocolError headTooLarge();
    static HttpProtocolError bodyTooLarge();
};

// A text that is not a number ("'%s' ist kein gültiger Gleitkommawert").
class ConvertError : public Error {
public:
    using Error::Error;
    static ConvertError notAFloat(const std::string& text);
};

// "Gleitkommaüberlauf".
class OverflowError : public Error {
public:
    OverflowError();
};
