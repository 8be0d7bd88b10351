// The cookie jar on arbitrary Set-Cookie values and dates: the first four bytes are the time
// they arrive, every further line is one value and one date. The Cookie line stays a line of
// name=value pairs, later headers only lose cookies, and every date read is one that reads back.
#include "device/CookieJar.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

void checkHeader(const std::string& header)
{
    for (unsigned char c : header) {
        if (c < 0x20 && c != '\t')
            std::abort();
        if (c == 0x7F)
            std::abort();
    }
    std::string_view rest(header);
    while (!rest.empty()) {
        const size_t end = rest.find("; ");
        const std::string_view pair = rest.substr(0, end);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0)
            std::abort();
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
}

// Whether `later` is `earlier` with some cookies left out.
bool isSubsequence(std::string_view later, std::string_view earlier)
{
    if (later.empty())
        return true;
    const std::string l = "; " + std::string(later) + "; ";
    const std::string e = "; " + std::string(earlier) + "; ";
    size_t at = 0;
    for (size_t i = 2; i < l.size();) {
        const size_t end = l.find("; ", i);
        const std::string pair = "; " + l.substr(i, end - i) + "; ";
        const size_t found = e.find(pair, at);
        if (found == std::string::npos)
            return false;
        at = found + pair.size() - 2;
        i = end + 2;
    }
    return true;
}

void checkDate(const std::string& text)
{
    const std::optional<UnixSeconds> t = parseCookieDate(text);
    if (!t)
        return;
    // From 1601-01-01 to 9999-12-31 23:59:59.
    if (*t < -11644473600LL || *t > 253402300799LL)
        std::abort();
    const std::time_t seconds = *t;
    std::tm tm {};
    if (!::gmtime_r(&seconds, &tm))
        std::abort();
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (parseCookieDate(buf) != t)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t seconds;
    std::memcpy(&seconds, data, 4);
    const UnixSeconds now = seconds;
    const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);

    CookieJar jar;
    size_t values = 0;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string line(input.substr(start, end - start));
        jar.store(line, now);
        jar.store("d=1; Expires=" + line, now);
        checkDate(line);
        values += 2;
        start = end + 1;
    }
    if (jar.size() > values)
        std::abort();

    const std::string first = jar.header(now);
    checkHeader(first);
    const std::string later = jar.header(now + 3600);
    checkHeader(later);
    const std::string much = jar.header(now + 200LL * 366 * 24 * 3600);
    checkHeader(much);
    if (!isSubsequence(later, first) || !isSubsequence(much, later))
        std::abort();
    return 0;
}
