// What a device's Set-Cookie values make the client send back, and when.
#include "device/CookieJar.h"

#include <gtest/gtest.h>

namespace {

// 2026-01-01 00:00:00 UTC, a Thursday: every row stores its cookies then.
constexpr UnixSeconds kNow = 1767225600;
// 365 days without leap days, which is enough for offsets that only need to lie far ahead.
constexpr UnixSeconds kYear = 365 * 24 * 3600;

// One look at the jar: the exact Cookie header expected at that moment, or an empty string when no
// cookie is to be sent.
struct Later {
    UnixSeconds after; // seconds after kNow
    std::string header;
};

// One row of the table. Its setCookies are stored in order into one jar, all at kNow, and its
// headers are then asked of that same jar. Keep the headers in ascending time, because asking for
// a header drops what has expired by then.
struct Case {
    const char* name;
    std::vector<std::string> setCookies;
    std::vector<Later> headers;
};

// A cookie is gone in the very second its expiry is reached: with Max-Age=60 it is still sent at
// 59 and no longer at 60, and an Expires equal to kNow is already past. An unreadable expiry
// leaves the cookie without one. In the path row, "xml" lacks its leading slash and counts as /,
// so b goes out, while /admin and /xml hold back a and d. Expected headers list the cookies in the
// order they were stored.
const Case kCases[] = {
    { "name=value with blanks trimmed", { " sid = abc ; Path=/" }, { { 0, "sid=abc" } } },
    { "attribute names in any letter case; unknown attributes ignored",
        { "a=1; PATH=/; HttpOnly; Secure; SameSite=Lax; domain=device", "b=2; path=/admin" },
        { { 0, "a=1" } } },
    { "a value may hold '=', quotes and blanks", { "a=b=c", "q=\"x y\"", "e=" },
        { { 0, "a=b=c; q=\"x y\"; e=" } } },
    { "names are case-sensitive", { "A=1", "a=2" }, { { 0, "A=1; a=2" } } },
    { "no cookie without '=' or without a name", { "novalue", "=v", " =v", "", ";a=b" },
        { { 0, "" } } },
    { "only path / goes out; a path that does not start with / is /",
        { "a=1; Path=/admin", "b=2; Path=xml", "c=3; Path=", "d=4; Path=/xml", "e=5; Path" },
        { { 0, "b=2; c=3; e=5" } } },

    // Expiry.
    { "a cookie without expiry lives on", { "a=1" }, { { 0, "a=1" }, { 100 * kYear, "a=1" } } },
    { "Max-Age counts from the moment it was set", { "a=1; Max-Age=60", "b=2; max-age= 120 " },
        { { 0, "a=1; b=2" }, { 59, "a=1; b=2" }, { 60, "b=2" }, { 120, "" } } },
    { "Max-Age 0 or negative is expired at once", { "a=1; Max-Age=0", "b=2; Max-Age=-5" },
        { { 0, "" } } },
    { "Max-Age wins over Expires, whichever comes first",
        { "a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
            "b=2; Expires=Fri, 31 Dec 9999 23:59:59 GMT; Max-Age=0" },
        { { 0, "a=1" }, { 60, "" } } },
    { "a Max-Age that is no number is ignored",
        { "a=1; Max-Age=soon", "b=2; Max-Age=1e3", "c=3; Max-Age=+5", "d=4; Max-Age=" },
        { { 10 * kYear, "a=1; b=2; c=3; d=4" } } },
    { "a huge Max-Age does not wrap into the past", { "a=1; Max-Age=9223372036854775807" },
        { { 0, "a=1" }, { 50 * kYear, "a=1" } } },
    { "Expires in the three date forms",
        { "a=1; Expires=Thu, 01 Jan 2026 00:01:00 GMT",
            "b=2; expires=Thursday, 01-Jan-26 00:02:00 GMT",
            "c=3; EXPIRES=Thu Jan  1 00:03:00 2026" },
        { { 0, "a=1; b=2; c=3" }, { 60, "b=2; c=3" }, { 120, "c=3" }, { 180, "" } } },
    { "an Expires in the past is expired at once",
        { "a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
            "b=2; Expires=Wed, 31 Dec 2025 23:59:59 GMT",
            "c=3; Expires=Thu, 01 Jan 2026 00:00:00 GMT" },
        { { 0, "" } } },
    { "an Expires that is no date is ignored",
        { "a=1; Expires=tomorrow", "b=2; Expires=Thu, 32 Jan 2026 00:00:00 GMT",
            "c=3; Expires=Sat, 01 Jan 1600 00:00:00 GMT", "d=4; Expires=" },
        { { 10 * kYear, "a=1; b=2; c=3; d=4" } } },

    // Replacing and deleting.
    { "the same name and path replaces the value", { "a=1", "a=2; Path=/" }, { { 0, "a=2" } } },
    { "a new expiry replaces the old one", { "a=1; Max-Age=60", "a=1" }, { { 3600, "a=1" } } },
    { "the same name on another path is another cookie", { "a=1", "a=2; Path=/admin" },
        { { 0, "a=1" } } },
    { "an expired cookie deletes the one of its name and path",
        { "a=1", "b=2", "c=3", "a=; Max-Age=0", "c=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT" },
        { { 0, "b=2" } } },
    { "deleting needs the same path", { "a=1", "a=; Path=/admin; Max-Age=0" }, { { 0, "a=1" } } },

    // A value the request could not carry as sent.
    { "control characters in a name or value drop the cookie",
        { "a=b\rX-Other: 1", "c\x01=d", "e=f\x7f", "g=h\tok", "i=j" }, { { 0, "g=h\tok; i=j" } } },
};

} // namespace

TEST(CookieJar, EachFormGivesItsHeaderAsTimeGoesOn)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new jar for each row, so that no cookie leaks into the next row's header.
        CookieJar jar;
        for (const std::string& s : c.setCookies)
            jar.store(s, kNow);
        for (const Later& l : c.headers) {
            SCOPED_TRACE(l.after);
            EXPECT_EQ(jar.header(kNow + l.after), l.header);
        }
    }
}

// Separates removal from filtering: size() counts what the jar holds, including cookies that
// header() leaves out because of their path.
TEST(CookieJar, ExpiredCookiesAreDroppedNotJustHidden)
{
    CookieJar jar;
    jar.store("a=1; Max-Age=60", kNow);
    jar.store("b=2; Path=/admin; Max-Age=60", kNow);
    jar.store("c=3", kNow);
    EXPECT_EQ(jar.size(), 3u);
    // Called for its side effect, as the result is not used. At 60 seconds it removes both expired
    // cookies, even the one on /admin that it would not have sent, and c=3 remains.
    jar.header(kNow + 60);
    EXPECT_EQ(jar.size(), 1u);
}

TEST(CookieJar, WhatADeviceCanMakeItHoldIsBounded)
{
    CookieJar jar;
    // The four characters of "big=" come on top of kMaxCookieBytes, so the string is over the
    // limit and nothing is stored.
    jar.store("big=" + std::string(kMaxCookieBytes, 'x'), kNow);
    EXPECT_EQ(jar.size(), 0u);
    // "fits=" has five characters, so the whole string is exactly kMaxCookieBytes long. The limit
    // is inclusive and counts the name and the '=' as well as the value.
    jar.store("fits=" + std::string(kMaxCookieBytes - 5, 'x'), kNow);
    EXPECT_EQ(jar.size(), 1u);

    // A new name at every poll of a day: the jar keeps the newest, the request stays small.
    for (int poll = 0; poll < 86400; ++poll)
        jar.store("n" + std::to_string(poll) + "=1", kNow);
    EXPECT_EQ(jar.size(), kMaxCookies);
    const std::string header = jar.header(kNow);
    // rfind with position 0 matches only at the very start. The oldest cookie left is n86350 and
    // the newest n86399, which makes 86399 - 86350 + 1 = 50 cookies, with "fits" pushed out too.
    // These names depend on kMaxCookies and must change with it.
    EXPECT_EQ(header.rfind("n86350=1; ", 0), 0u) << header.substr(0, 40);
    EXPECT_NE(header.find("; n86399=1"), std::string::npos);
}

TEST(CookieDate, TheFormsDevicesSendAndTheirLimits)
{
    // The weekday may be missing, the month may be written out in any letter case, and the year
    // may follow the time. Two-digit years split at 70: 70 is 1970 and 69 is 2069. A day up to 31
    // is accepted in any month, so 31 Feb 2027 becomes 3 March, while day 0, day 32, hour 24,
    // minute 60 and second 60 are refused, as is any year before 1601.
    const struct {
        const char* text;
        // Empty when the text is no date. Zero could not stand for that, since it is the valid
        // result for 1 January 1970, and dates before then are negative.
        std::optional<UnixSeconds> expected;
    } cases[] = {
        { "Wed, 21 Oct 2026 07:28:00 GMT", 1792567680 },
        { "Wednesday, 21-Oct-26 07:28:00 GMT", 1792567680 },
        { "Wed Oct 21 07:28:00 2026", 1792567680 },
        { "21 october 2026 7:28:5", 1792567685 },
        { "Wed, 21 OCT 2026 07:28:00 +0200", 1792567680 }, // the zone is ignored: UTC
        { "Thu, 01 Jan 1970 00:00:00 GMT", 0 },
        { "Wed, 21 Oct 70 00:00:00 GMT", 25315200 },
        { "Tue, 21 Oct 69 00:00:00 GMT", 3149539200 },
        { "Fri, 31 Dec 9999 23:59:59 GMT", 253402300799 },
        // Past a 32-bit time_t's end, and the days that timegm carries into the next month.
        { "Tue, 19 Jan 2038 03:14:08 GMT", 2147483648 },
        { "Wed, 29 Feb 2096 12:00:00 GMT", 3981355200 },
        { "Wed, 31 Feb 2027 00:00:00 GMT", 1804032000 },
        { "Mon, 01 Jan 1601 00:00:00 GMT", -11644473600 },
        { "Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt },
        { "Wed, 00 Oct 2026 07:28:00 GMT", std::nullopt },
        { "Wed, 32 Oct 2026 07:28:00 GMT", std::nullopt },
        { "Wed, 21 Oct 2026 24:00:00 GMT", std::nullopt },
        { "Wed, 21 Oct 2026 07:60:00 GMT", std::nullopt },
        { "Wed, 21 Oct 2026 07:28:60 GMT", std::nullopt },
        { "Wed, 21 Oct 2026 GMT", std::nullopt },
        { "Wed, 21 2026 07:28:00 GMT", std::nullopt },
        { "Wed, 21 Oct 07:28:00 GMT", std::nullopt },
        { "Wed, 21 \xe4\xf6\xfc 2026 07:28:00 GMT", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares two optionals: they are equal when both are empty or both hold the same second,
        // so refused and accepted texts share one check.
        EXPECT_EQ(parseCookieDate(c.text), c.expected);
    }
}
