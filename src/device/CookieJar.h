// Cookies a device set, kept in memory for the life of its client and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a device can make the jar hold: browsers keep at least these, and a device needs one or two.
inline constexpr size_t kMaxCookieBytes = 4096; // one Set-Cookie value
inline constexpr size_t kMaxCookies = 50; // past it, the oldest goes

// Seconds since 1970 UTC in 64 bits on every ABI: a 32-bit time_t (armhf) ends in 2038, and
// devices set cookies for years.
using UnixSeconds = std::int64_t;

class CookieJar {
public:
    // Takes one Set-Cookie value received at `now`; ignores one longer than kMaxCookieBytes.
    void store(const std::string& setCookie, UnixSeconds now);
    // The Cookie header value: live cookies whose path is "/", as name=value joined by "; ".
    // Empty when there are none. Drops the expired ones.
    std::string header(UnixSeconds now);

    size_t size() const { return cookies_.size(); }

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string path;
        std::optional<UnixSeconds> expires;
    };
    std::vector<Cookie> cookies_;
};

// Reads a cookie date ("Wed, 21 Oct 2026 07:28:00 GMT" and its older forms) as UTC.
std::optional<UnixSeconds> parseCookieDate(const std::string& text);
