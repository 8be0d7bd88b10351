/*
 * Reads the App's options from their file and fetches the MQTT service's details with one plain
 * HTTP GET over a socket. loadAppConfig drives it: fetch resolves, connects, sends and reads to
 * the connection's end, supervisorAnswerBody checks the status and cuts off the headers, and
 * appConfig joins the body with the options. A stage that fails returns its reason as text, and
 * fetch puts the Supervisor's address before it.
 */
#include "mqtt/Supervisor.h"

#include "mqtt/AppOptions.h"
#include "service/CappedFile.h"
#include "service/HostPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string envOr(const char* name, const char* fallback)
{
    // A variable set to nothing counts as unset.
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Closes its descriptor at the end of the scope. Copies are deleted because two owners would close
// the same number twice, and by then it may belong to another file.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A connection to the first of the host's addresses that takes one, each wait bounded; the
// socket, or why none.
Result<int> connectTo(const std::string& host, uint16_t portNumber)
{
    const std::string port = std::to_string(portNumber);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo returns its own error codes, which gai_strerror puts into words; strerror would
    // misread them.
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return Failure { ::gai_strerror(rc) };
    std::string problem = "no address";
    int connected = -1;
    // Stops at the first address that connects. When none does, the message is that of the last
    // refused connect.
    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Linux applies the send time-out to connect too.
        timeval tv { kSupervisorTimeoutMs / 1000, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
        } else {
            // Taken before the close, which may overwrite errno.
            problem = std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (connected < 0)
        return Failure { problem };
    return connected;
}

Result<> sendAll(int fd, const std::string& request)
{
    for (size_t sent = 0; sent < request.size();) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here; without it
        // SIGPIPE would end the process by default.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return Failure { std::strerror(errno) };
        sent += static_cast<size_t>(n);
    }
    return Done {};
}

// Everything up to the connection's end, at most kMaxSupervisorAnswer bytes.
Result<std::string> receiveAll(int fd)
{
    std::string answer;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the peer closed, which is how an HTTP/1.0 answer ends. A receive time-out
        // comes as an error instead, so a stalled answer fails and is not passed on as whole.
        if (n == 0)
            return answer;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure { std::strerror(errno) };
        }
        answer.append(buf, static_cast<size_t>(n));
        // Checked after the append, so the string passes the limit by at most one 4096-byte read
        // before it is refused.
        if (answer.size() > kMaxSupervisorAnswer)
            return Failure { "an answer larger than 1 MiB" };
    }
}

// One GET to the Supervisor at HOST:PORT; the whole answer, or an error text.
Result<std::string> fetch(
    const std::string& address, const std::string& path, const std::string& token)
{
    const std::string where = "the Supervisor at " + address + ": ";
    const auto hostPort = parseHostPort(address, PortRule { 80 });
    if (!hostPort)
        return Failure { where + hostPort.message() };
    const Result<int> connected = connectTo(hostPort->host, hostPort->port);
    if (!connected)
        return Failure { where + connected.message() };
    // Owns the socket from here, so the returns below close it.
    Fd sock(*connected);
    if (Result<> sent = sendAll(sock.get(), supervisorRequest(hostPort->host, path, token)); !sent)
        return Failure { where + sent.message() };
    Result<std::string> answer = receiveAll(sock.get());
    if (!answer)
        return Failure { where + answer.message() };
    return answer;
}

} // namespace

bool runsAsApp()
{
    const char* token = std::getenv("SUPERVISOR_TOKEN");
    // Both are needed, the token and the file; F_OK asks only whether the file exists, not whether
    // it can be read.
    return token && *token && ::access(envOr(kAppOptionsEnv, kAppOptionsPath).c_str(), F_OK) == 0;
}

std::string supervisorRequest(
    const std::string& host, const std::string& path, const std::string& token)
{
    return "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nAuthorization: Bearer " + token
        + "\r\nAccept: application/json\r\n\r\n";
}

Result<std::string> supervisorAnswerBody(std::string_view raw)
{
    const size_t end = raw.find("\r\n\r\n");
    // Found whenever the blank line is, since that begins with a line end too.
    const size_t lineEnd = raw.find("\r\n");
    if (end == std::string_view::npos || raw.substr(0, 5) != "HTTP/")
        return Failure { "the Supervisor's answer is not HTTP" };
    const std::string_view status = raw.substr(0, lineEnd);
    const size_t space = status.find(' ');
    // From "HTTP/1.1 404 Not Found" the code is "404" and the error says "404 Not Found"; a status
    // line without a space gives an empty code and is quoted whole.
    const std::string_view code
        = space == std::string_view::npos ? std::string_view() : status.substr(space + 1, 3);
    if (code != "200")
        return Failure { "the Supervisor answers "
            + std::string(space == std::string_view::npos ? status : status.substr(space + 1)) };
    return std::string(raw.substr(end + 4));
}

Result<std::string> readAppOptions()
{
    const std::string path = envOr(kAppOptionsEnv, kAppOptionsPath);
    auto options = readCappedFile(path, kMaxSupervisorAnswer);
    if (!options)
        return Failure { path + ": cannot be read: " + options.message() };
    return options;
}

AppConfigResult loadAppConfig(const std::string& options)
{
    const char* token = std::getenv("SUPERVISOR_TOKEN");
    auto answer
        = fetch(envOr(kSupervisorEnv, kSupervisorAddress), "/services/mqtt", token ? token : "");
    if (!answer)
        return answer.failure();
    auto body = supervisorAnswerBody(*answer);
    if (!body)
        return body.failure();
    return appConfig(options, *body);
}
