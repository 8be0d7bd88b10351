/*
 * Pins down what users and callers see of the error classes: numbers, German message texts, and
 * the kind and name of each failure. Each test walks a table of cases, then the first two check
 * some numbers passed straight to the constructor. Messages are compared after conversion to
 * UTF-8.
 */
#include "text/Errors.h"

#include "text/Win1252.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {
std::string utf8(const std::exception& e)
{
    // what() holds Windows-1252 bytes, where "ü" is one byte; the expected texts here have it as
    // two.
    return cp1252::toUtf8(e.what());
}
} // namespace

TEST(InOutError, MapsLinuxErrorsOntoTheCodesOfItsMessages)
{
    // Several errno values share one code, such as EACCES, EPERM and EROFS on 5. One without a
    // mapping keeps its own number, which then appears in the message.
    struct Case {
        int err;
        int code;
        const char* message;
    } cases[] = {
        { ENOENT, 2, "Datei nicht gefunden" },
        { ENOTDIR, 3, "Ungültiger Dateiname" },
        { ENAMETOOLONG, 3, "Ungültiger Dateiname" },
        { EMFILE, 4, "Zu viele geöffnete Dateien" },
        { ENFILE, 4, "Zu viele geöffnete Dateien" },
        { EACCES, 5, "Dateizugriff verweigert" },
        { EPERM, 5, "Dateizugriff verweigert" },
        { EROFS, 5, "Dateizugriff verweigert" },
        { ENOSPC, 101, "Zu wenig Speicherplatz" },
        // EIO is 5 on Linux: it must not read as an access error.
        { EIO, EIO, "E/A-Fehler 5" },
        { EISDIR, EISDIR, "E/A-Fehler 21" },
    };
    for (const auto& c : cases) {
        // The errno streamed after each check names the failing row.
        InOutError e = InOutError::fromErrno(c.err);
        EXPECT_EQ(e.code(), c.code) << c.err;
        // The code alone is not enough: EACCES and EIO both give 5 on Linux, and only the text
        // tells them apart.
        EXPECT_EQ(utf8(e), c.message) << c.err;
    }
    EXPECT_EQ(utf8(InOutError(100)), "Versuch hinter dem Dateiende zu lesen");
    EXPECT_EQ(utf8(InOutError(106)), "Ungültige numerische Eingabe");
    // A number without a text of its own falls back to the general message with the number in it.
    EXPECT_EQ(utf8(InOutError(32)), "E/A-Fehler 32");
}

TEST(SocketError, NumbersAndTextsFollowTheWindowsSocketNumbering)
{
    // A broken pipe and a reset both become 10054, since either way the peer has dropped the
    // connection.
    struct Case {
        int err;
        int number;
        const char* text;
    } cases[] = {
        { ECONNREFUSED, 10061, "Verbindung abgelehnt." },
        { ENETUNREACH, 10051, "Das Netzwerk ist nicht erreichbar." },
        { ECONNABORTED, 10053, "Die Software hat den Abbruch der Verbindung verursacht." },
        { ECONNRESET, 10054, "Die Verbindung wurde von Peer zurückgesetzt." },
        { EPIPE, 10054, "Die Verbindung wurde von Peer zurückgesetzt." },
        { ETIMEDOUT, 10060, "Zeitüberschreitung bei Verbindung." },
        { EHOSTUNREACH, 10065, "Keine Route zum Host." },
    };
    for (const auto& c : cases) {
        SocketError e = SocketError::fromErrno(c.err);
        EXPECT_EQ(e.number(), c.number);
        // The number stands on the first line and the text on the second, parted by a Windows line
        // end.
        EXPECT_EQ(utf8(e), "Socket-Fehler # " + std::to_string(c.number) + "\r\n" + c.text);
    }
    EXPECT_EQ(utf8(SocketError(11001)), "Socket-Fehler # 11001\r\nHost nicht gefunden.");
    // Sweeps the range for texts that lack the closing full stop. Numbers without a text are
    // skipped, as back() on an empty string is undefined.
    for (int n = 10004; n <= 10066; ++n) {
        if (!SocketError::textFor(n).empty()) {
            EXPECT_EQ(SocketError::textFor(n).back(), '.') << n;
        }
    }
    // An unknown number still gets the first line and its line end, with nothing after it.
    EXPECT_EQ(utf8(SocketError(10099)), "Socket-Fehler # 10099\r\n");
}

TEST(ErrorKind, EachFailureSaysWhatKindItIs)
{
    struct Case {
        const char* what;
        // Held by value, so each derived error is sliced to its base. Kind and HTTP status must
        // therefore live in Error itself; values supplied by virtual overrides would be lost here.
        Error error;
        ErrorKind kind;
        const char* name;
        // 0 stands for no HTTP status. That includes the reply without a status code, built with
        // -1, which counts as a framing error and not as an HTTP one.
        int httpStatus;
    } cases[] = {
        { "refused", SocketError::fromErrno(ECONNREFUSED), ErrorKind::Refused, "refused", 0 },
        { "connect time-out", SocketError::fromErrno(ETIMEDOUT), ErrorKind::TimedOut, "timeout",
            0 },
        { "read time-out", ReadTimeoutError(), ErrorKind::TimedOut, "timeout", 0 },
        { "reset", SocketError::fromErrno(ECONNRESET), ErrorKind::Reset, "reset", 0 },
        { "broken pipe", SocketError::fromErrno(EPIPE), ErrorKind::Reset, "reset", 0 },
        { "closed", ConnectionClosedError(), ErrorKind::Closed, "closed", 0 },
        { "no such host", SocketError(SocketError::kHostNotFound), ErrorKind::HostNotFound, "dns",
            0 },
        { "unreachable", SocketError::fromErrno(EHOSTUNREACH), ErrorKind::Socket, "socket", 0 },
        { "404", HttpStatusError(404, "HTTP/1.1 404 Not Found"), ErrorKind::HttpStatus,
            "http_status", 404 },
        { "no status code", HttpStatusError(-1, "SSH-2.0"), ErrorKind::Framing, "framing", 0 },
        { "bad chunk", HttpProtocolError::badChunkSize(), ErrorKind::Framing, "framing", 0 },
        { "long line", HttpProtocolError::lineTooLong(), ErrorKind::Framing, "framing", 0 },
        { "big body", HttpProtocolError::bodyTooLarge(), ErrorKind::TooLarge, "too_large", 0 },
        { "big head", HttpProtocolError::headTooLarge(), ErrorKind::TooLarge, "too_large", 0 },
        { "not a number", ConvertError::notAFloat("x"), ErrorKind::Conversion, "conversion", 0 },
        { "overflow", OverflowError(), ErrorKind::Overflow, "overflow", 0 },
        { "file", InOutError::fromErrno(ENOENT), ErrorKind::File, "file", 0 },
        { "plain", Error("x"), ErrorKind::Other, "other", 0 },
    };
    for (const Case& c : cases) {
        // Adds the case's label to each failure below, since kinds and names repeat across rows.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.kind(), c.kind);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(errorKindName(c.error.kind()), c.name);
        EXPECT_EQ(c.error.httpStatus(), c.httpStatus);
    }
}
