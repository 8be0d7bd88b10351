// Cookies a device set, kept in memory for the life of its client and never stored.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class CookieJar {
public:
    // Takes one Set-Cookie value received at `now`.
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
