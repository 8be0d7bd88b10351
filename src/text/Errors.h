// The failures of the program. Messages are Windows-1252 bytes, like every other text; the
// error display appends its period rule, so no message here ends with one unless it is the
// platform's own wording.
#pragma once

#include <exception>
#include <string>

// What went wrong, for the callers that decide by it (a retry, a history gap, a metric's
// reason); the message stays the text a user reads.
enum class ErrorKind {
    Other,
    Refused, // the device's port took no connection
    TimedOut, // a connect time-out or the poll's deadline
    Reset, // the connection was reset or broken
    Closed, // the device closed the connection where the answer had to go on
    HostNotFound,
    Socket, // any other socket failure
    HttpStatus, // a non-2xx answer or a redirect
    TooLarge, // past the caps on head or body
    Framing, // a malformed answer
    Conversion, // a text that is not a number
    Overflow,
    File, // the settings file or an export
};

class Error : public std::exception {
public:
    explicit Error(std::string message)
        : Error(ErrorKind::Other, std::move(message))
    {
    }
    Error(ErrorKind kind, std::string message, int httpStatus = 0)
        : message_(std::move(message))
        , kind_(kind)
        , httpStatus_(httpStatus)
    {
    }
    // `description` in English, where the message is in the window's German.
    Error(ErrorKind kind, std::string message, std::string description, int httpStatus = 0)
        : message_(std::move(message))
        , description_(std::move(description))
        , kind_(kind)
        , httpStatus_(httpStatus)
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // The failure in English for the logs of the programs beside the window: the message itself
    // where that is English already or the device's own text (a status line). Windows-1252.
    const std::string& description() const noexcept
    {
        return description_.empty() ? message_ : description_;
    }
    ErrorKind kind() const noexcept { return kind_; }
    // The device's status code of a non-2xx answer; 0 for every other failure.
    int httpStatus() const noexcept { return httpStatus_; }

private:
    std::string message_;
    std::string description_;
    ErrorKind kind_;
    int httpStatus_;
};

// "refused", "timeout", "reset", ...: a fixed word for each kind, for logs and labels.
const char* errorKindName(ErrorKind kind);

// Every kind, in the order of the enum: the words a label can take.
inline constexpr ErrorKind kErrorKinds[] = { ErrorKind::Other, ErrorKind::Refused,
    ErrorKind::TimedOut, ErrorKind::Reset, ErrorKind::Closed, ErrorKind::HostNotFound,
    ErrorKind::Socket, ErrorKind::HttpStatus, ErrorKind::TooLarge, ErrorKind::Framing,
    ErrorKind::Conversion, ErrorKind::Overflow, ErrorKind::File };

// Settings file input and output; `code` is in the numbering the messages are keyed by.
class InOutError : public Error {
public:
    explicit InOutError(int code);
    InOutError(int code, std::string message)
        : Error(ErrorKind::File, std::move(message), "input/output error " + std::to_string(code))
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
    // The same failure in English: "connection refused".
    static std::string englishTextFor(int number);

    // The numbers the program decides by.
    static constexpr int kConnectionReset = 10054;
    static constexpr int kTimedOut = 10060;
    static constexpr int kConnectionRefused = 10061;
    static constexpr int kHostNotFound = 11001;

private:
    int number_;
};

// A non-2xx answer; the message is the status line exactly as received. A line that holds no
// status code (-1) is a framing failure, with no code to report.
class HttpStatusError : public Error {
public:
    HttpStatusError(int status, std::string statusLine)
        : Error(status < 0 ? ErrorKind::Framing : ErrorKind::HttpStatus, std::move(statusLine),
            status < 0 ? 0 : status)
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
    explicit HttpProtocolError(std::string message, ErrorKind kind = ErrorKind::Framing)
        : Error(kind, std::move(message))
    {
    }
    HttpProtocolError(std::string message, std::string description)
        : Error(ErrorKind::Framing, std::move(message), std::move(description))
    {
    }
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
    explicit ConvertError(std::string message)
        : Error(ErrorKind::Conversion, std::move(message))
    {
    }
    ConvertError(std::string message, std::string description)
        : Error(ErrorKind::Conversion, std::move(message), std::move(description))
    {
    }
    static ConvertError notAFloat(const std::string& text);
};

// "Gleitkommaüberlauf".
class OverflowError : public Error {
public:
    OverflowError();
};
