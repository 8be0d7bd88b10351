#include "text/Errors.h"

#include "text/Win1252.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {
std::string utf8(const std::exception& e)
{
    return cp1252::toUtf8(e.what());
}
} // namespace

TEST(InOutError, MapsLinuxErrorsOntoTheCodesOfItsMessages)
{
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
        { EDQUOT, 101, "Zu wenig Speicherplatz" },
        // EIO is 5 on Linux: it must not read as an access error.
        { EIO, EIO, "E/A-Fehler 5" },
        { EISDIR, EISDIR, "E/A-Fehler 21" },
    };
    for (const auto& c : cases) {
        InOutError e = InOutError::fromErrno(c.err);
        EXPECT_EQ(e.code(), c.code) << c.err;
        EXPECT_EQ(utf8(e), c.message) << c.err;
    }
    EXPECT_EQ(utf8(InOutError(100)), "Versuch hinter dem Dateiende zu lesen");
    EXPECT_EQ(utf8(InOutError(106)), "Ungültige numerische Eingabe");
    EXPECT_EQ(utf8(InOutError(32)), "E/A-Fehler 32");
}

TEST(SocketError, NumbersAndTextsFollowTheWindowsSocketNumbering)
{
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
        { EHOSTDOWN, 10064, "Der Host ist ausgefallen." },
        { EHOSTUNREACH, 10065, "Keine Route zum Host." },
    };
    for (const auto& c : cases) {
        SocketError e = SocketError::fromErrno(c.err);
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(utf8(e), "Socket-Fehler # " + std::to_string(c.number) + "\r\n" + c.text);
    }
    EXPECT_EQ(utf8(SocketError(11001)), "Socket-Fehler # 11001\r\nHost nicht gefunden.");
    for (int n = 10004; n <= 10066; ++n) {
        if (!SocketError::textFor(n).empty()) {
            EXPECT_EQ(SocketError::textFor(n).back(), '.') << n;
        }
    }
    EXPECT_EQ(utf8(SocketError(10099)), "Socket-Fehler # 10099\r\n");
}
