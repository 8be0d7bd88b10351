#include "device/HttpClient.h"

#include "text/Ascii.h"
#include "text/Errors.h"

#include <ctime>

namespace {

// Basic credentials of an empty user name and an empty password: base64 of ":".
constexpr const char* kEmptyBasicCredentials = "Basic Og==";

bool isBasicChallenge(const std::string& value)
{
    std::string_view v = trimBlanks(value);
    return v.size() >= 5 && equalsIgnoreCase(v.substr(0, 5), "basic")
        && (v.size() == 5 || v[5] == ' ' || v[5] == '\t');
}

// What a kept-alive connection that the device dropped looks like. A read time-out is not one:
// the device is slow, and a second try would only wait again.
bool brokenConnection(ErrorKind kind)
{
    return kind == ErrorKind::Closed || kind == ErrorKind::Reset || kind == ErrorKind::Refused
        || kind == ErrorKind::Socket || kind == ErrorKind::HostNotFound;
}

} // namespace

std::string pathOfUrl(const std::string& url)
{
    size_t start = 0;
    if (size_t scheme = url.find("://"); scheme != std::string::npos)
        start = scheme + 3;
    size_t slash = url.find('/', start);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

void HttpClient::connect()
{
    open(Deadline::never());
}

void HttpClient::open(const Deadline& deadline)
{
    disconnect();
    const in_addr addr = address_ ? *address_ : resolveDeviceAddress(host_, *resolver_);
    const int waitMs = deadline.remainingMs(connectTimeoutMs_);
    if (waitMs == 0)
        throw ReadTimeoutError();
    try {
        connection_ = connector_->open(addr, port_, waitMs);
    } catch (const Error& e) {
        // Cut short by the poll's deadline rather than by the connect time-out of its own.
        if (e.kind() == ErrorKind::TimedOut && waitMs < connectTimeoutMs_ && deadline.passed())
            throw ReadTimeoutError();
        throw;
    }
    reader_ = std::make_unique<BufferedReader>(*connection_);
}

void HttpClient::disconnect()
{
    reader_.reset();
    connection_.reset();
}

std::string HttpClient::requestFor(const std::string& path)
{
    const std::string cookies = cookies_.header(std::time(nullptr));
    // One allocation: the request is made anew for every poll.
    constexpr size_t kFixedPart = 160;
    std::string r;
    r.reserve(kFixedPart + path.size() + host_.size() + cookies.size());
    r.append("GET ").append(path).append(" HTTP/1.1\r\n");
    r.append("Content-Type: text/html\r\n");
    r.append("Host: ").append(host_).append("\r\n");
    r.append("Accept: text/html, */*\r\n");
    r.append("User-Agent: ").append(kUserAgent).append("\r\n");
    if (sendAuthorization_)
        r.append("Authorization: ").append(kEmptyBasicCredentials).append("\r\n");
    if (!cookies.empty())
        r.append("Cookie: ").append(cookies).append("\r\n");
    r.append("\r\n");
    return r;
}

std::string HttpClient::get(const std::string& url)
{
    return get(pathOfUrl(url), Deadline::after(pollDeadlineMs_));
}

std::string HttpClient::get(const std::string& path, const Deadline& deadline)
{
    const std::string request = requestFor(path);
    receivedByLastGet_ = 0;
    // A connection is reused only when it is open and in step: bytes the device sent after the
    // last complete answer belong to no request of ours. (An answer that left bytes in the
    // buffer has already closed it.)
    const bool reused = connection_ && connection_->idleState() == Connection::IdleState::Open;
    if (!reused)
        open(deadline);
    try {
        return exchange(request, deadline);
    } catch (const Error& e) {
        if (!reused || receivedByLastGet_ > 0 || !brokenConnection(e.kind()))
            throw;
    }
    // The device dropped a kept-alive connection as the request went out: one more try on a
    // fresh connection, which is not retried again, within the same deadline.
    open(deadline);
    return exchange(request, deadline);
}

std::string HttpClient::exchange(const std::string& request, const Deadline& deadline)
{
    const size_t receivedBefore = reader_->received();
    HttpResponse response;
    try {
        const int sendMs = deadline.remainingMs();
        if (sendMs == 0)
            throw ReadTimeoutError();
        connection_->writeAll(request, sendMs);
        response = readHttpResponse(*reader_, { deadline, errorBodyTimeoutMs_ });
    } catch (...) {
        receivedByLastGet_ += reader_->received() - receivedBefore;
        disconnect();
        throw;
    }
    receivedByLastGet_ += reader_->received() - receivedBefore;

    for (const std::string* cookie : response.headers.findAll("Set-Cookie"))
        cookies_.store(*cookie, std::time(nullptr));
    if (response.status == 401) {
        for (const std::string* challenge : response.headers.findAll("WWW-Authenticate")) {
            if (isBasicChallenge(*challenge))
                sendAuthorization_ = true;
        }
    }

    if (!response.keepAlive || reader_->buffered() > 0)
        disconnect();
    // Redirects are never followed: any answer with a Location header fails, even a 2xx.
    if (response.status < 200 || response.status > 299 || response.headers.find("Location"))
        throw HttpStatusError(response.status, response.statusLine);
    return std::move(response.body);
}
