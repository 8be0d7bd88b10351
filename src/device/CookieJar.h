// Cookies a device set, kept in memory for the life of its client and never stored.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// What a device can make the jar hold: browsers keep at least these, and a device needs one or two.
inline constexpr size_t kMaxCookieBytes = 4096; // one Set-Cookie value
inline constexpr size_t kMaxCookies = 50; // past it, the oldest goes

class CookieJar {
public:
    // Takes one Set-Cookie value received at `now`; ignores one longer than kMaxCookieBytes.
    void store(const std::string& setCookie, std::time_t now);
    // The Cookie header value: live cookies whose path is "/", as name=value joined by "; ".
    // Empty when there are none. Drops the expired ones.
    std::string header(std::time_t now);

    size_t size() const { return cookies_.size(); }

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string path;
        std::optional<std::time_t> expires;
    };
    std::vector<Cookie> cookies_;
};

// Reads a cookie date ("Wed, 21 Oct 2026 07:28:00 GMT" and its older forms) as UTC.
std::optional<std::time_t> parseCookieDate(const std::string& text);
