#include "device/HttpResponse.h"

#include "text/Ascii.h"
#include "text/Errors.h"

#include <charconv>
#include <cstdint>

const std::string* HttpHeaders::find(std::string_view name) const
{
    for (const auto& [n, v] : fields) {
        if (equalsIgnoreCase(n, name))
            return &v;
    }
    return nullptr;
}

std::vector<const std::string*> HttpHeaders::findAll(std::string_view name) const
{
    std::vector<const std::string*> all;
    for (const auto& [n, v] : fields) {
        if (equalsIgnoreCase(n, name))
            all.push_back(&v);
    }
    return all;
}

namespace {

int parseStatus(const std::string& line)
{
    size_t first = line.find(' ');
    if (first == std::string::npos)
        return -1;
    size_t end = line.find(' ', first + 1);
    std::string_view field(
        line.data() + first + 1, (end == std::string::npos ? line.size() : end) - first - 1);
    int code = -1;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), code);
    if (ec != std::errc() || ptr != field.data() + field.size())
        return -1;
    return code;
}

// Returns true when the headers ended at an empty line, false when the device closed first.
bool readHeaders(BufferedReader& in, HttpHeaders& headers, int timeoutMs, bool& anyHeaderBytes)
{
    std::string line;
    for (;;) {
        bool complete = in.readLine(line, kMaxLineLength, timeoutMs);
        if (!line.empty() || complete)
            anyHeaderBytes = true;
        if (complete && line.empty())
            return true;
        if (!line.empty()) {
            if ((line[0] == ' ' || line[0] == '\t') && !headers.fields.empty()) {
                auto& value = headers.fields.back().second;
                std::string_view more = trimBlanks(line);
                if (!more.empty()) {
                    if (!value.empty())
                        value += ' ';
                    value.append(more);
                }
            } else {
                size_t colon = line.find(':');
                std::string_view name = trimBlanks(std::string_view(line).substr(0, colon));
                std::string_view value = colon == std::string::npos
                    ? std::string_view()
                    : trimBlanks(std::string_view(line).substr(colon + 1));
                headers.fields.emplace_back(std::string(name), std::string(value));
            }
        }
        if (!complete)
            return false;
    }
}

// Content-Length as a number, or -1 when absent or not a decimal integer.
int64_t contentLength(const HttpHeaders& headers)
{
    const std::string* v = headers.find("Content-Length");
    if (!v)
        return -1;
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || ptr != v->data() + v->size())
        return -1;
    return n;
}

uint64_t parseChunkSize(const std::string& line)
{
    std::string_view text(line);
    text = text.substr(0, text.find(' '));
    if (text.empty() || text.size() > 15)
        throw HttpProtocolError::badChunkSize();
    uint64_t size = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'       ? c - 'a' + 10
            : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                         : -1;
        if (digit < 0)
            throw HttpProtocolError::badChunkSize();
        size = size * 16 + static_cast<uint64_t>(digit);
    }
    return size;
}

void readChunked(BufferedReader& in, std::string& body, int timeoutMs)
{
    std::string line;
    for (;;) {
        if (!in.readLine(line, kMaxLineLength, timeoutMs))
            throw ConnectionClosedError();
        uint64_t size = parseChunkSize(line);
        if (size == 0)
            break;
        if (in.readBlock(body, size, timeoutMs) < size)
            throw ConnectionClosedError();
        if (!in.readLine(line, kMaxLineLength, timeoutMs))
            throw ConnectionClosedError();
    }
    // Trailer lines are not used, but read up to the blank line so the connection stays in step.
    while (in.readLine(line, kMaxLineLength, timeoutMs) && !line.empty()) { }
}

bool headerSaysClose(const HttpHeaders& headers, std::string_view name)
{
    const std::string* v = headers.find(name);
    return v && equalsIgnoreCase(trimBlanks(*v), "close");
}

} // namespace

HttpResponse readHttpResponse(BufferedReader& in, const ReadTimeouts& timeouts)
{
    HttpResponse r;
    bool headersComplete = false;
    for (;;) {
        r = HttpResponse();
        if (!in.readLine(r.statusLine, kMaxLineLength, timeouts.readMs))
            throw ConnectionClosedError();
        r.status = parseStatus(r.statusLine);
        bool anyHeaderBytes = false;
        headersComplete = readHeaders(in, r.headers, timeouts.readMs, anyHeaderBytes);
        if (!headersComplete && !anyHeaderBytes)
            throw ConnectionClosedError();
        if (r.status != 100)
            break;
        if (!headersComplete)
            throw ConnectionClosedError();
    }

    const bool success = r.status >= 200 && r.status <= 299;
    if (success && !headersComplete)
        throw HttpProtocolError::undefinedSituation();

    const int timeoutMs = success ? timeouts.readMs : timeouts.errorBodyMs;
    bool closeDelimited = !headersComplete;
    const int64_t length = contentLength(r.headers);
    const std::string* te = r.headers.find("Transfer-Encoding");
    if (r.status == 204 || !headersComplete) {
        // A 204 has no body whatever its headers say; waiting for one would stall the poll.
    } else if (length > 0) {
        if (in.readBlock(r.body, static_cast<size_t>(length), timeoutMs)
            < static_cast<size_t>(length))
            closeDelimited = true;
    } else if (te && te->find("chunked") != std::string::npos) {
        readChunked(in, r.body, timeoutMs);
    } else if (length == 0) {
    } else {
        in.readToEnd(r.body, timeoutMs);
        closeDelimited = true;
    }

    r.keepAlive = !closeDelimited && !headerSaysClose(r.headers, "Connection")
        && !headerSaysClose(r.headers, "Proxy-Connection");
    return r;
}
