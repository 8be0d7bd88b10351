/*
 * Parses Set-Cookie values into a small in-memory list and builds the Cookie header from it. store
 * splits off name and value, reads the attributes, settles one expiry time and then replaces the
 * entry with the same name and path. header drops what has expired before it joins the rest. The
 * caller passes the time to both, and the list stays in order of storing, which decides what is
 * evicted first.
 */
#include "device/CookieJar.h"

#include "text/Ascii.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// The whole text must be one number: empty text, a leading plus or blank, trailing characters and
// overflow all fail.
bool parseNumber(std::string_view s, long long& out)
{
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar (month 1..12); a day
// past the month's end counts on into the next, as timegm does.
int64_t daysFromCivil(int64_t year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01 the year
    // becomes 1969: era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080
    // - 719468 = 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<UnixSeconds> parseCookieDate(const std::string& text)
{
    // Tokens between delimiters; the first that looks like a time, a day, a month and a year.
    static const char* const kMonths[]
        = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    auto isDelimiter = [](unsigned char c) {
        // The colon (0x3A) is left out so that a time stays one token, while the hyphen splits
        // "21-Oct-26" into three.
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40)
            || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i])))
            ++i;
        std::string token = text.substr(start, i - start);
        if (token.empty())
            continue;
        int h, m, s;
        char extra;
        // The %c catches trailing characters: "07:28:00" converts 3 fields, "07:28:00x" converts 4
        // and is refused.
        if (hour < 0 && std::sscanf(token.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &extra) == 3) {
            hour = h;
            minute = m;
            second = s;
            continue;
        }
        long long n;
        // The day is tried before the year, so in "21 Oct 26" the 21 becomes the day and the 26,
        // with the day already set, falls through to the year.
        if (day < 0 && token.size() <= 2 && parseNumber(token, n)) {
            day = static_cast<int>(n);
            continue;
        }
        if (month < 0 && token.size() >= 3) {
            const std::string_view prefix = std::string_view(token).substr(0, 3);
            for (int k = 0; k < 12; ++k) {
                if (equalsIgnoreCase(prefix, kMonths[k]))
                    month = k;
            }
            if (month >= 0)
                continue;
        }
        if (year < 0 && token.size() >= 2 && token.size() <= 4 && parseNumber(token, n)) {
            year = static_cast<int>(n);
            // Two-digit years: 94 becomes 1994 and 26 becomes 2026.
            if (year >= 70 && year <= 99)
                year += 1900;
            else if (year < 70)
                year += 2000;
        }
    }
    // Fields never found are still -1 and fail here; minute and second need no such test because
    // they are set together with hour.
    if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    return daysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
}

void CookieJar::store(const std::string& setCookie, UnixSeconds now)
{
    // A control character would go out in the Cookie line of the next request: a bare CR
    // there breaks the request's framing.
    if (setCookie.size() > kMaxCookieBytes
        || std::any_of(setCookie.begin(), setCookie.end(),
            [](unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7F; }))
        return;
    std::string_view rest(setCookie);
    std::string_view pair = rest.substr(0, rest.find(';'));
    // Only the first "=" splits, so "a=b=c" stores the value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
        return;
    Cookie c;
    c.name = std::string(trimBlanks(pair.substr(0, eq)));
    c.value = std::string(trimBlanks(pair.substr(eq + 1)));
    if (c.name.empty())
        return;
    // The default path of a cookie set by "/xml" is "/".
    c.path.assign(1, '/');
    std::optional<UnixSeconds> maxAgeExpiry;
    // pos sits on the ";" before the next attribute; without attributes it equals the full length
    // and the loop doesn't run.
    size_t pos = pair.size();
    while (pos < rest.size()) {
        size_t next = rest.find(';', pos + 1);
        std::string_view attr
            = rest.substr(pos + 1, (next == std::string_view::npos ? rest.size() : next) - pos - 1);
        pos = next == std::string_view::npos ? rest.size() : next;
        size_t aeq = attr.find('=');
        std::string_view key = trimBlanks(attr.substr(0, aeq));
        std::string_view val
            = aeq == std::string_view::npos ? std::string_view() : trimBlanks(attr.substr(aeq + 1));
        if (equalsIgnoreCase(key, "path")) {
            // A missing or relative path falls back to "/"; if an attribute is repeated, the last
            // usable one wins.
            c.path = val.empty() || val[0] != '/' ? "/" : std::string(val);
        } else if (equalsIgnoreCase(key, "expires")) {
            if (auto t = parseCookieDate(std::string(val)))
                c.expires = *t;
        } else if (equalsIgnoreCase(key, "max-age")) {
            long long secs;
            constexpr long long kCentury = 100LL * 366 * 24 * 3600;
            // Zero or less becomes 1970, which is already expired. The cap of a century keeps now
            // + secs from overflowing, and a value that isn't a number is ignored.
            if (parseNumber(val, secs))
                maxAgeExpiry = secs <= 0 ? UnixSeconds(0)
                                         : now + static_cast<UnixSeconds>(std::min(secs, kCentury));
        }
    }
    // Applied after the loop so that Max-Age beats Expires in whichever order they came.
    if (maxAgeExpiry)
        c.expires = maxAgeExpiry;

    // The old entry goes before the expiry test: a device deletes a cookie by sending it again
    // already expired. A renewed cookie moves to the end and counts as the newest.
    std::erase_if(
        cookies_, [&](const Cookie& old) { return old.name == c.name && old.path == c.path; });
    if (c.expires && *c.expires <= now)
        return;
    // A device that sets a new name at every poll would otherwise grow the jar, and every
    // request, without end.
    if (cookies_.size() == kMaxCookies)
        cookies_.erase(cookies_.begin());
    cookies_.push_back(std::move(c));
}

std::string CookieJar::header(UnixSeconds now)
{
    // A cookie without an expiry is kept until it is replaced or evicted.
    std::erase_if(cookies_, [&](const Cookie& c) { return c.expires && *c.expires <= now; });
    std::string out;
    for (const auto& c : cookies_) {
        // Cookies for other paths are never sent, but they still count towards kMaxCookies.
        if (c.path != "/")
            continue;
        if (!out.empty())
            out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}
