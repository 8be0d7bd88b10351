// Basic authentication against the bcrypt hashes of the web configuration. A pair that passed
// once is remembered (as a digest, never in the clear), so that a scrape costs no bcrypt.
#pragma once

#include "exporter/WebConfig.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// What a check answers without a bcrypt: pass or fail, or only a bcrypt can tell.
enum class AuthCheck { Passes, Fails, NeedsBcrypt };

class BasicAuth {
public:
    // Remembered pairs past this are forgotten all at once; bcrypt reads only 72 bytes of a
    // password, so one user can have many that pass.
    static constexpr size_t kMaxRemembered = 1024;

    explicit BasicAuth(std::vector<BasicAuthUser> users);

    // No users: every request passes.
    bool required() const { return !users_.empty(); }
    // Whether an Authorization header's value ("Basic " + base64 of USER:PASSWORD) names a user
    // and its password. Safe from many threads.
    bool allows(std::optional<std::string_view> authorization) const;
    // allows()'s answer where it needs no bcrypt (no users, no pair in the header, a pair that
    // passed before); NeedsBcrypt for the rest.
    AuthCheck checkAtOnce(std::optional<std::string_view> authorization) const;
    bool answersAtOnce(std::optional<std::string_view> authorization) const
    {
        return checkAtOnce(authorization) != AuthCheck::NeedsBcrypt;
    }

private:
    // USER:PASSWORD of the header, or nullopt when it holds none.
    static std::optional<std::pair<std::string, std::string>> credentials(
        std::optional<std::string_view> authorization);
    bool checkHash(const std::string& password, const std::string& hash) const;

    std::vector<BasicAuthUser> users_;
    mutable std::mutex mutex_;
    mutable std::condition_variable checked_;
    mutable std::unordered_set<std::string> passed_;
    // Pairs whose bcrypt runs now: the same pair from other requests waits for that answer
    // instead of paying for its own (a restarted Prometheus sends hundreds at once).
    mutable std::unordered_set<std::string> checking_;
};

// The bytes, or nullopt for text that is not base64.
std::optional<std::string> decodeBase64(std::string_view text);
