/*
 * Turns the raw pieces of a request head into an IncomingRequest with strings of its own. The
 * query is cut at '&' and '=' before its pieces are decoded, so an escaped separator stays part of
 * a name or value. Malformed escapes are kept as they came and do not fail the request.
 */
#include "exporter/RequestText.h"

namespace {

std::optional<int> hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// The byte of the two hex digits at `at`, if both are there.
std::optional<char> escapedByte(std::string_view text, size_t at)
{
    if (at + 1 >= text.size())
        return std::nullopt;
    const std::optional<int> high = hexValue(text[at]);
    const std::optional<int> low = hexValue(text[at + 1]);
    if (!high || !low)
        return std::nullopt;
    return static_cast<char>(*high * 16 + *low);
}

// A '+' stands for a blank in a query but for itself in a path.
enum class Plus { Kept, Blank };

std::string percentDecoded(std::string_view text, Plus plus)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::optional<char> escaped = c == '%' ? escapedByte(text, i + 1) : std::nullopt;
        if (escaped) {
            out += *escaped;
            // With the loop's own step this passes the '%' and both digits. The decoded byte is
            // not looked at again: '%2541' gives '%41'.
            i += 2;
        } else if (c == '+' && plus == Plus::Blank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trimmedFront(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

std::string_view trimmedBack(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> copied(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

} // namespace

std::string pathDecoded(std::string_view text)
{
    return percentDecoded(text, Plus::Kept);
}

std::string queryDecoded(std::string_view text)
{
    return percentDecoded(text, Plus::Blank);
}

std::map<std::string, std::string> queryParameters(std::string_view query)
{
    std::map<std::string, std::string> params;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            // emplace keeps the first value of a repeated name: 'a=1&a=2' gives 1. A name without
            // '=' gets an empty value.
            params.emplace(queryDecoded(part.substr(0, eq)),
                eq == std::string_view::npos ? std::string() : queryDecoded(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

bool acceptsGzip(std::optional<std::string_view> acceptEncoding)
{
    if (!acceptEncoding)
        return false;
    std::string_view rest = *acceptEncoding;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = trimmedFront(rest.substr(0, comma));
        // Moved on before the item is judged, so that the `continue` below cannot loop on the same
        // item.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t semi = item.find(';');
        const std::string_view coding = trimmedBack(item.substr(0, semi));
        if (coding != "gzip" && coding != "x-gzip")
            continue;
        if (semi == std::string_view::npos)
            return true;
        const std::string_view weight = trimmedFront(item.substr(semi + 1));
        // The first gzip entry decides. A weight of nothing but zeros refuses it: 'q=0.00' has no
        // character outside 'q=0.', while 'q=0.5' has the 5 and accepts.
        return !(weight.rfind("q=0", 0) == 0
            && weight.find_first_not_of("q=0.") == std::string_view::npos);
    }
    return false;
}

IncomingRequest readIncoming(const RequestHead& head)
{
    IncomingRequest in;
    in.method = head.method;
    // A missing or empty path is read as '/'.
    in.path = pathDecoded(head.path && !head.path->empty() ? *head.path : "/");
    if (head.query)
        in.params = queryParameters(*head.query);
    in.authorization = copied(head.authorization);
    in.scrapeTimeout = copied(head.scrapeTimeout);
    in.gzip = acceptsGzip(head.acceptEncoding);
    return in;
}
