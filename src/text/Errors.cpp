/*
 * Turns error numbers into exceptions that carry a kind, a message and, where the message is
 * German, an English description. An errno is first mapped to one of two numberings, file codes
 * such as 2 or Windows socket numbers such as 10061, and the texts are looked up by that number.
 * German literals with umlauts pass through cp1252::fromUtf8, because messages are held in
 * Windows-1252. For socket errors the kind is derived from the number as well.
 */
#include "text/Errors.h"

#include "text/ErrnoNames.h"
#include "text/Win1252.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace {

// Keep the cases in step with ioDescription: a code known to only one of them gets a specific text
// in one language and a generic one in the other. An unknown code keeps its number, so 7 gives
// "E/A-Fehler 7".
std::string ioMessage(int code)
{
    switch (code) {
    case 2:
        return cp1252::fromUtf8("Datei nicht gefunden");
    case 3:
        return cp1252::fromUtf8("Ungültiger Dateiname");
    case 4:
        return cp1252::fromUtf8("Zu viele geöffnete Dateien");
    case 5:
        return cp1252::fromUtf8("Dateizugriff verweigert");
    case 100:
        return cp1252::fromUtf8("Versuch hinter dem Dateiende zu lesen");
    case 101:
        return cp1252::fromUtf8("Zu wenig Speicherplatz");
    case 106:
        return cp1252::fromUtf8("Ungültige numerische Eingabe");
    default:
        return "E/A-Fehler " + std::to_string(code);
    }
}

// The texts are UTF-8 here and are converted by textFor at each lookup; handed out directly, their
// umlauts would be two bytes each. The map is built on the first call, which C++ makes safe
// between threads.
const std::map<int, const char*>& socketTexts()
{
    static const std::map<int, const char*> texts = {
        { 10004, "Unterbrochener Funktionsaufruf." },
        { 10009, "Ungültiger Dateideskriptor." },
        { 10013, "Zugriff verweigert." },
        { 10014, "Ungültige Adresse." },
        { 10022, "Ungültiges Argument." },
        { 10024, "Zu viele offene Dateien." },
        { 10035, "Ressource vorübergehend nicht verfügbar." },
        { 10036, "Operation wird jetzt ausgeführt." },
        { 10037, "Operation wird bereits ausgeführt." },
        { 10038, "Socket-Operation an einem Nicht-Socket." },
        { 10039, "Zieladresse erforderlich." },
        { 10040, "Nachricht zu lang." },
        { 10041, "Falscher Protokolltyp für Socket." },
        { 10042, "Ungültige Protokolloption." },
        { 10043, "Protokoll wird nicht unterstützt." },
        { 10044, "Socket-Typ wird nicht unterstützt." },
        { 10045, "Operation wird nicht unterstützt." },
        { 10046, "Protokollfamilie wird nicht unterstützt." },
        { 10047, "Adressfamilie wird von der Protokollfamilie nicht unterstützt." },
        { 10048, "Adresse wird bereits verwendet." },
        { 10049, "Angeforderte Adresse kann nicht zugewiesen werden." },
        { 10050, "Das Netzwerk ist ausgefallen." },
        { 10051, "Das Netzwerk ist nicht erreichbar." },
        { 10052, "Das Netzwerk hat die Verbindung beim Zurücksetzen getrennt." },
        { 10053, "Die Software hat den Abbruch der Verbindung verursacht." },
        { 10054, "Die Verbindung wurde von Peer zurückgesetzt." },
        { 10055, "Kein Pufferspeicher verfügbar." },
        { 10056, "Der Socket ist bereits verbunden." },
        { 10057, "Der Socket ist nicht verbunden." },
        { 10058, "Senden nach dem Herunterfahren des Sockets nicht möglich." },
        { 10059, "Zu viele Verweise." },
        { 10060, "Zeitüberschreitung bei Verbindung." },
        { 10061, "Verbindung abgelehnt." },
        { 10062, "Zu viele Ebenen symbolischer Verknüpfungen." },
        { 10063, "Name zu lang." },
        { 10064, "Der Host ist ausgefallen." },
        { 10065, "Keine Route zum Host." },
        { 10066, "Das Verzeichnis ist nicht leer." },
        { 11001, "Host nicht gefunden." },
    };
    return texts;
}

// The system's own words for the same failures.
const std::map<int, const char*>& englishSocketTexts()
{
    // Has the same keys as socketTexts(). A number added to one table alone would have an empty
    // German text or read "unknown socket error" in English.
    static const std::map<int, const char*> texts = {
        { 10004, "interrupted function call" },
        { 10009, "bad file descriptor" },
        { 10013, "permission denied" },
        { 10014, "bad address" },
        { 10022, "invalid argument" },
        { 10024, "too many open files" },
        { 10035, "resource temporarily unavailable" },
        { 10036, "operation now in progress" },
        { 10037, "operation already in progress" },
        { 10038, "socket operation on a non-socket" },
        { 10039, "destination address required" },
        { 10040, "message too long" },
        { 10041, "protocol wrong type for socket" },
        { 10042, "bad protocol option" },
        { 10043, "protocol not supported" },
        { 10044, "socket type not supported" },
        { 10045, "operation not supported" },
        { 10046, "protocol family not supported" },
        { 10047, "address family not supported by protocol family" },
        { 10048, "address already in use" },
        { 10049, "cannot assign requested address" },
        { 10050, "network is down" },
        { 10051, "network is unreachable" },
        { 10052, "network dropped connection on reset" },
        { 10053, "software caused connection abort" },
        { 10054, "connection reset by peer" },
        { 10055, "no buffer space available" },
        { 10056, "socket is already connected" },
        { 10057, "socket is not connected" },
        { 10058, "cannot send after socket shutdown" },
        { 10059, "too many references" },
        { 10060, "connection timed out" },
        { 10061, "connection refused" },
        { 10062, "too many levels of symbolic links" },
        { 10063, "name too long" },
        { 10064, "host is down" },
        { 10065, "no route to host" },
        { 10066, "directory not empty" },
        { 11001, "host not found" },
    };
    return texts;
}

std::string ioDescription(int code)
{
    switch (code) {
    case 2:
        return "file not found";
    case 3:
        return "invalid file name";
    case 4:
        return "too many open files";
    case 5:
        return "file access denied";
    case 100:
        return "read past the end of the file";
    case 101:
        return "not enough disk space";
    case 106:
        return "invalid numeric input";
    default:
        return "input/output error " + std::to_string(code);
    }
}

} // namespace

// Both texts come from the one code, so message and description name the same failure.
InOutError::InOutError(int code)
    : Error(ErrorKind::File, ioMessage(code), ioDescription(code))
    , code_(code)
{
}

std::string InOutError::messageFor(int code)
{
    return ioMessage(code);
}

// Several errnos share one code, and the original errno is not kept: ENOTDIR and ENAMETOOLONG both
// become 3, "Ungültiger Dateiname". An errno with no case here is used as the code itself.
InOutError InOutError::fromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return InOutError(2);
    case ENOTDIR:
    case ENAMETOOLONG:
        return InOutError(3);
    case EMFILE:
    case ENFILE:
        return InOutError(4);
    case EACCES:
    case EPERM:
    case EROFS:
        return InOutError(5);
    case ENOSPC:
        return InOutError(101);
    default:
        // EDQUOT cannot be a case label, because not every C library defines it. A used-up quota
        // reads like a full disk, code 101.
        if (isQuotaErrno(err))
            return InOutError(101);
        // Always the generic text: errno 5 (EIO) must not read "Dateizugriff verweigert".
        return InOutError(err, "E/A-Fehler " + std::to_string(err));
    }
}

namespace {

// Expects a Windows socket number, not an errno. ECONNREFUSED, for example, arrives as 10061 and
// gives Refused; numbers without a case, unknown ones included, give Socket.
ErrorKind socketKind(int number)
{
    switch (number) {
    case SocketError::kConnectionRefused:
        return ErrorKind::Refused;
    case SocketError::kTimedOut:
        return ErrorKind::TimedOut;
    case SocketError::kConnectionReset:
        return ErrorKind::Reset;
    case SocketError::kHostNotFound:
        return ErrorKind::HostNotFound;
    default:
        return ErrorKind::Socket;
    }
}

} // namespace

const char* errorKindName(ErrorKind kind)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // kind without a word. Other leaves the switch for the return below, which also covers a value
    // outside the enum.
    switch (kind) {
    case ErrorKind::Refused:
        return "refused";
    case ErrorKind::TimedOut:
        return "timeout";
    case ErrorKind::Reset:
        return "reset";
    case ErrorKind::Closed:
        return "closed";
    case ErrorKind::HostNotFound:
        return "dns";
    case ErrorKind::Socket:
        return "socket";
    case ErrorKind::HttpStatus:
        return "http_status";
    case ErrorKind::TooLarge:
        return "too_large";
    case ErrorKind::Framing:
        return "framing";
    case ErrorKind::Conversion:
        return "conversion";
    case ErrorKind::Overflow:
        return "overflow";
    case ErrorKind::File:
        return "file";
    case ErrorKind::Other:
        break;
    }
    return "other";
}

// Takes the number as it is; an errno has to go through fromErrno first. 10061 gives
// "Socket-Fehler # 10061", a line break and "Verbindung abgelehnt.", with the description "socket
// error 10061: connection refused".
SocketError::SocketError(int number)
    : Error(socketKind(number),
        "Socket-Fehler # " + std::to_string(number) + "\r\n" + textFor(number),
        "socket error " + std::to_string(number) + ": " + englishTextFor(number))
    , number_(number)
{
}

std::string SocketError::englishTextFor(int number)
{
    auto it = englishSocketTexts().find(number);
    // An unknown number still gets words, so the description does not end after its colon.
    return it == englishSocketTexts().end() ? "unknown socket error" : it->second;
}

std::string SocketError::textFor(int number)
{
    auto it = socketTexts().find(number);
    // Empty for an unknown number: the message then ends with the line break after the number.
    return it == socketTexts().end() ? std::string() : cp1252::fromUtf8(it->second);
}

int SocketError::numberForErrno(int err)
{
    // The lambda runs once, on the first call; later calls only read the finished map.
    static const std::map<int, int> numbers = [] {
        // Some errnos share a number. EPIPE joins ECONNRESET at 10054, so a write to a peer that
        // has gone, with SIGPIPE ignored, is reported with the kind Reset. Likewise ENOMEM counts
        // as missing buffer space, 10055.
        std::map<int, int> common = {
            { EINTR, 10004 },
            { EBADF, 10009 },
            { EACCES, 10013 },
            { EPERM, 10013 },
            { EFAULT, 10014 },
            { EINVAL, 10022 },
            { EMFILE, 10024 },
            { ENFILE, 10024 },
            { EWOULDBLOCK, 10035 },
            { EINPROGRESS, 10036 },
            { EALREADY, 10037 },
            { ENOTSOCK, 10038 },
            { EDESTADDRREQ, 10039 },
            { EMSGSIZE, 10040 },
            { EPROTOTYPE, 10041 },
            { ENOPROTOOPT, 10042 },
            { EPROTONOSUPPORT, 10043 },
            { EOPNOTSUPP, 10045 },
            { EAFNOSUPPORT, 10047 },
            { EADDRINUSE, 10048 },
            { EADDRNOTAVAIL, 10049 },
            { ENETDOWN, 10050 },
            { ENETUNREACH, 10051 },
            { ENETRESET, 10052 },
            { ECONNABORTED, 10053 },
            { ECONNRESET, 10054 },
            { EPIPE, 10054 },
            { ENOBUFS, 10055 },
            { ENOMEM, 10055 },
            { EISCONN, 10056 },
            { ENOTCONN, 10057 },
            { ETIMEDOUT, 10060 },
            { ECONNREFUSED, 10061 },
            { ELOOP, 10062 },
            { ENAMETOOLONG, 10063 },
            { EHOSTUNREACH, 10065 },
            { ENOTEMPTY, 10066 },
        };
        // emplace leaves an existing key alone, so a platform pair can add to the common list but
        // not replace an entry of it.
        for (const auto& [err, number] : platformErrnoNumbers())
            common.emplace(err, number);
        return common;
    }();
    auto it = numbers.find(err);
    // An unmapped errno is returned unchanged. It then has no text in either table, and its kind
    // is Socket.
    return it == numbers.end() ? err : it->second;
}

// No errno in the map leads to kHostNotFound, so a failed name lookup has to be constructed from
// that number directly.
SocketError SocketError::fromErrno(int err)
{
    return SocketError(numberForErrno(err));
}

// A kind of its own, apart from Reset: here the connection ended in an orderly way, only too
// early. The German text is pure ASCII and needs no conversion.
ConnectionClosedError::ConnectionClosedError()
    : Error(ErrorKind::Closed, "Die Verbindung wurde erfolgreich geschlossen.",
        "the device closed the connection before its answer was complete")
{
}

// Shares the kind TimedOut with socket error 10060, so callers that decide by kind() treat both
// alike.
ReadTimeoutError::ReadTimeoutError()
    : Error(ErrorKind::TimedOut, cp1252::fromUtf8("Zeitüberschreitung beim Lesen"),
        "no answer within the poll's deadline")
{
}

HttpProtocolError HttpProtocolError::undefinedSituation()
{
    // Without a description, description() falls back to this message, which is English already.
    return HttpProtocolError("Undefined situation");
}

HttpProtocolError HttpProtocolError::lineTooLong()
{
    // The second string selects the constructor with a description, which sets Framing. An
    // overlong line is therefore not TooLarge, unlike an oversized head or body.
    return HttpProtocolError(cp1252::fromUtf8("Max. Zeilenlänge überschritten."),
        "the device sent a line longer than the line limit");
}

HttpProtocolError HttpProtocolError::badChunkSize()
{
    return HttpProtocolError("The device sent an invalid chunk size");
}

HttpProtocolError HttpProtocolError::headTooLarge()
{
    // An ErrorKind as second argument selects the other constructor and replaces its default,
    // Framing. The size is fixed wording: if the cap changes, this text has to change with it.
    return HttpProtocolError("The device sent more than 64 KiB of headers", ErrorKind::TooLarge);
}

HttpProtocolError HttpProtocolError::bodyTooLarge()
{
    // Fixed wording as well, to be kept equal to the cap on the body.
    return HttpProtocolError("The device sent more than 1 MiB", ErrorKind::TooLarge);
}

ConvertError ConvertError::notAFloat(const std::string& text)
{
    // Only the literal is converted. `text` has to be Windows-1252 already: sent through fromUtf8
    // again, its "ü" (byte 0xFC) would become '?'.
    return ConvertError("'" + text + cp1252::fromUtf8("' ist kein gültiger Gleitkommawert"),
        "'" + text + "' is not a valid floating point value");
}

OverflowError::OverflowError()
    : Error(ErrorKind::Overflow, cp1252::fromUtf8("Gleitkommaüberlauf"), "floating point overflow")
{
}
