/*
 * Answers the tests' questions about the platform and wraps their socket calls, using POSIX and
 * Linux functions. Sockets are opened and accepted close-on-exec, so programs started by a test do
 * not hold a connection open. A socket ends through one of three functions, which differ in what
 * the peer sees.
 */
#include "support/TestPlatform.h"
#include "support/TestSockets.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

bool filesHavePosixModes()
{
    return true;
}

void setEnvironment(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

void resetTimeZone()
{
    ::tzset();
}

std::vector<const char*> testCLocales()
{
    return { "C", "de_DE.UTF-8", "ps_AF.UTF-8" };
}

bool timeZoneRulesFromTz()
{
    return true;
}

bool symlinksForEveryone()
{
    return true;
}

SocketHandle openTcpSocket(bool nonBlocking)
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

SocketHandle acceptSocket(SocketHandle listener)
{
    // Close-on-exec is not taken over from the listener, so it is asked for again.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void allowAddressReuse(SocketHandle s)
{
    // Lets a server bind a port again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void closeSocket(SocketHandle s)
{
    ::close(s);
}

void resetSocket(SocketHandle s)
{
    // Linger on with zero seconds makes close discard unsent data and send RST instead of FIN.
    linger l { 1, 0 };
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
}

void shutdownAndClose(SocketHandle s)
{
    ::shutdown(s, SHUT_WR);
    ::close(s);
}

bool sendAll(SocketHandle s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the next round goes on from `done`.
        ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

long receiveSome(SocketHandle s, char* buf, size_t size)
{
    return ::recv(s, buf, size, 0);
}

int pollSockets(std::vector<SocketPollEntry>& entries, int timeoutMs)
{
    return ::poll(entries.data(), entries.size(), timeoutMs);
}
