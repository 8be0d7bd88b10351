/*
 * Answers the same questions and wraps the same socket calls for Windows, on Winsock and the C
 * runtime. The fixed answers tell tests which POSIX behaviour they cannot expect here. Lengths are
 * capped before they are narrowed to the int that Winsock takes.
 */
#include "support/TestPlatform.h"
#include "support/TestSockets.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

bool runningAsRoot()
{
    return false;
}

bool filesHavePosixModes()
{
    return false;
}

// The C runtime removes a variable that is given an empty value, so null and "" both unset it
// here.
void setEnvironment(const char* name, const char* value)
{
    ::_putenv_s(name, value ? value : "");
}

void resetTimeZone()
{
    ::_tzset();
}

std::vector<const char*> testCLocales()
{
    return { "C", "German_Germany.1252" };
}

bool timeZoneRulesFromTz()
{
    return false;
}

bool symlinksForEveryone()
{
    return false;
}

SocketHandle openTcpSocket(bool nonBlocking)
{
    // Winsock has to be initialised in the process before a socket can be made.
    startSockets();
    SOCKET s
        = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // A nonzero argument to FIONBIO switches the socket to non-blocking.
    u_long on = 1;
    if (s != INVALID_SOCKET && nonBlocking)
        ::ioctlsocket(s, FIONBIO, &on);
    return s;
}

SocketHandle acceptSocket(SocketHandle listener)
{
    return ::accept(listener, nullptr, nullptr);
}

void allowAddressReuse(SocketHandle) { }

void closeSocket(SocketHandle s)
{
    ::closesocket(s);
}

void resetSocket(SocketHandle s)
{
    linger l { 1, 0 };
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    ::closesocket(s);
}

void shutdownAndClose(SocketHandle s)
{
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
}

bool sendAll(SocketHandle s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB (1 << 20 bytes) a round, so the cast cannot overflow; 2.5 MiB takes at
        // least three rounds.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
        const int n = ::send(s, bytes.data() + done, chunk, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

long receiveSome(SocketHandle s, char* buf, size_t size)
{
    // A larger buffer is filled only in part, which callers of recv must expect anyway.
    return ::recv(s, buf, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
}

int pollSockets(std::vector<SocketPollEntry>& entries, int timeoutMs)
{
    return ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeoutMs);
}
