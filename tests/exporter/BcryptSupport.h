// bcrypt hashes made in the tests, as htpasswd would make them.
#pragma once

#include <crypt.h>
#include <gtest/gtest.h>
#include <string>

// At the smallest cost unless told.
inline std::string bcryptOf(const std::string& password, int cost = 4)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Given no random bytes, libcrypt draws them from the system, so the same password hashes
    // differently on each call.
    EXPECT_TRUE(::crypt_gensalt_rn("$2y$", cost, nullptr, 0, setting, sizeof setting));
    crypt_data data {};
    const char* hash = ::crypt_rn(password.c_str(), setting, &data, sizeof data);
    EXPECT_TRUE(hash);
    // The hash lies inside data, so it is copied out before data goes. A null result becomes ""
    // because a std::string cannot be built from null.
    return hash ? hash : "";
}

// The Authorization header of USER:PASSWORD.
inline std::string basicAuthorization(const std::string& user, const std::string& password)
{
    static constexpr char kAlphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string pair = user + ":" + password;
    std::string out = "Basic ";
    for (size_t i = 0; i < pair.size(); i += 3) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the other bits. Three
        // bytes make four characters: "a:b" gives "YTpi", and the two bytes "a:" give "YTo=".
        unsigned n = static_cast<unsigned char>(pair[i]) << 16;
        if (i + 1 < pair.size())
            n |= static_cast<unsigned char>(pair[i + 1]) << 8;
        if (i + 2 < pair.size())
            n |= static_cast<unsigned char>(pair[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < pair.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < pair.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}
