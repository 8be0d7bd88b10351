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

// The first field after the version, whatever number of blanks stands between them.
int parseStatus(const std::string& line)
{
    size_t start = line.find(' ');
    if (start == std::string::npos)
        return -1;
    start = line.find_first_not_of(' ', start);
    if (start == std::string::npos)
        return -1;
    size_t end = line.find(' ', start);
    std::string_view field(
        line.data() + start, (end == std::string::npos ? line.size() : end) - start);
    int code = -1;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), code);
    if (ec != std::errc() || ptr != field.data() + field.size())
        return -1;
    return code;
}

// Reads the lines of the head (status lines, headers, trailers) and counts them against the cap.
class HeadReader {
public:
    HeadReader(BufferedReader& in, const ReadBound& bound)
        : in_(in)
        , bound_(bound)
    {
    }
    // As BufferedReader::readLine.
    bool readLine(std::string& line)
    {
        const size_t before = in_.consumed();
        const bool complete = in_.readLine(line, kMaxLineLength, bound_);
        bytes_ += in_.consumed() - before;
        if (bytes_ > kMaxHeadBytes)
            throw HttpProtocolError::headTooLarge();
        return complete;
    }

private:
    BufferedReader& in_;
    const ReadBound& bound_;
    size_t bytes_ = 0;
};

// Returns true when the headers ended at an empty line, false when the device closed first.
bool readHeaders(HeadReader& in, HttpHeaders& headers, bool& anyHeaderBytes)
{
    std::string line;
    for (;;) {
        bool complete = in.readLine(line);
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

void readChunked(
    BufferedReader& in, HeadReader& trailers, std::string& body, const ReadBound& bound)
{
    std::string line;
    for (;;) {
        if (!in.readLine(line, kMaxLineLength, bound))
            throw ConnectionClosedError();
        uint64_t size = parseChunkSize(line);
        if (size == 0)
            break;
        // Refused before any of it is read: the size alone says it would pass the cap.
        if (size > kMaxBodyBytes - body.size())
            throw HttpProtocolError::bodyTooLarge();
        if (in.readBlock(body, size, bound) < size)
            throw ConnectionClosedError();
        // Data that runs past its size would otherwise be dropped silently.
        if (!in.readLine(line, kMaxLineLength, bound))
            throw ConnectionClosedError();
        if (!line.empty())
            throw HttpProtocolError::badChunkSize();
    }
    // Trailer lines are not used, but read up to the blank line so the connection stays in step.
    while (trailers.readLine(line) && !line.empty()) { }
}

bool headerSaysClose(const HttpHeaders& headers, std::string_view name)
{
    const std::string* v = headers.find(name);
    return v && equalsIgnoreCase(trimBlanks(*v), "close");
}

// Whether a Connection header lists "keep-alive" among its comma-separated options.
bool headerSaysKeepAlive(const HttpHeaders& headers)
{
    for (const std::string* v : headers.findAll("Connection")) {
        std::string_view rest(*v);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            if (equalsIgnoreCase(trimBlanks(rest.substr(0, comma)), "keep-alive"))
                return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

bool isHttp10(const std::string& statusLine)
{
    return statusLine.compare(0, 9, "HTTP/1.0 ") == 0 || statusLine == "HTTP/1.0";
}

} // namespace

HttpResponse readHttpResponse(BufferedReader& in, const ReadLimits& limits)
{
    const ReadBound bound { limits.deadline };
    HeadReader head(in, bound);
    HttpResponse r;
    bool headersComplete = false;
    for (;;) {
        r = HttpResponse();
        // A stray empty line (a CR LF after an earlier body, say) is not a status line.
        do {
            if (!head.readLine(r.statusLine))
                throw ConnectionClosedError();
        } while (r.statusLine.empty());
        r.status = parseStatus(r.statusLine);
        bool anyHeaderBytes = false;
        headersComplete = readHeaders(head, r.headers, anyHeaderBytes);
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

    const ReadBound bodyBound { limits.deadline, success ? -1 : limits.errorBodyMs };
    bool closeDelimited = !headersComplete;
    const int64_t length = contentLength(r.headers);
    const std::string* te = r.headers.find("Transfer-Encoding");
    if (r.status == 204 || !headersComplete) {
        // A 204 has no body whatever its headers say; waiting for one would stall the poll.
    } else if (length > 0) {
        if (static_cast<uint64_t>(length) > kMaxBodyBytes)
            throw HttpProtocolError::bodyTooLarge();
        if (in.readBlock(r.body, static_cast<size_t>(length), bodyBound)
            < static_cast<size_t>(length))
            closeDelimited = true;
    } else if (te && te->find("chunked") != std::string::npos) {
        readChunked(in, head, r.body, bodyBound);
    } else if (length == 0) {
    } else {
        if (!in.readToEnd(r.body, kMaxBodyBytes, bodyBound))
            throw HttpProtocolError::bodyTooLarge();
        closeDelimited = true;
    }

    // HTTP/1.0 closes after each answer unless the device asks to keep the connection.
    r.keepAlive = !closeDelimited && !headerSaysClose(r.headers, "Connection")
        && !headerSaysClose(r.headers, "Proxy-Connection")
        && (!isHttp10(r.statusLine) || headerSaysKeepAlive(r.headers));
    return r;
}
