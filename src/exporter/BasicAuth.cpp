/*
 * Checks a Basic Authorization header against the configured users. The header is decoded into a
 * user and password, whose digest is looked up among the pairs that passed before; only an unknown
 * pair goes on to the slow hash. checkAtOnce stops short of that hash, while allows runs it
 * outside the lock and lets equal requests wait for the one result. The mutex guards both sets of
 * digests.
 */
#include "exporter/BasicAuth.h"

#include <crypt.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

std::string digest(const std::string& user, const std::string& password)
{
    std::string text = user;
    // The zero byte keeps user "ab" with password "c" apart from user "a" with "bc".
    text += '\0';
    text += password;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), out, &size, EVP_sha256(), nullptr);
    OPENSSL_cleanse(text.data(), text.size());
    return std::string(reinterpret_cast<const char*>(out), size);
}

bool startsWithBasic(std::string_view v)
{
    static constexpr std::string_view kBasic = "basic ";
    if (v.size() < kBasic.size())
        return false;
    for (size_t i = 0; i < kBasic.size(); ++i) {
        // Setting bit 0x20 turns ASCII capitals into small letters and leaves the space alone, so
        // "BASIC " matches too.
        if ((v[i] | 0x20) != kBasic[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return std::nullopt;
        if (padding > 0)
            return std::nullopt;
        // Each character adds six bits, and a byte leaves as soon as eight are there. For "TW", 19
        // and 22 make 0x4D6 in 12 bits: 0x4D, "M", goes out and four bits stay. Older bits shifted
        // off the top have already been written.
        value = (value << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    // Padded, as the standard alphabet wants and HTTP clients send it.
    if (padding > 2 || text.size() % 4 != 0)
        return std::nullopt;
    return out;
}

BasicAuth::BasicAuth(std::vector<BasicAuthUser> users)
    : users_(std::move(users))
{
}

bool BasicAuth::checkHash(const std::string& password, const std::string& hash) const
{
    // On the heap because crypt_data is tens of kilobytes, much for a small thread stack.
    auto data = std::make_unique<crypt_data>();
    const char* result = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    // A null result counts as a mismatch. The sizes are compared first because CRYPTO_memcmp reads
    // hash.size() bytes from both sides; its time does not depend on where they differ.
    const bool same = result && std::string_view(result).size() == hash.size()
        && CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(data.get(), sizeof *data);
    return same;
}

std::optional<std::pair<std::string, std::string>> BasicAuth::credentials(
    std::optional<std::string_view> authorization)
{
    if (!authorization || !startsWithBasic(*authorization))
        return std::nullopt;
    std::string_view encoded = authorization->substr(6);
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    std::optional<std::string> pair = decodeBase64(encoded);
    if (!pair)
        return std::nullopt;
    // The first colon splits, so a password may contain colons: "a:b:c" is user "a" with password
    // "b:c". Without a colon the result stays nullopt.
    const size_t colon = pair->find(':');
    std::optional<std::pair<std::string, std::string>> out;
    if (colon != std::string::npos)
        out.emplace(pair->substr(0, colon), pair->substr(colon + 1));
    OPENSSL_cleanse(pair->data(), pair->size());
    return out;
}

AuthCheck BasicAuth::checkAtOnce(std::optional<std::string_view> authorization) const
{
    if (users_.empty())
        return AuthCheck::Passes;
    auto pair = credentials(authorization);
    if (!pair)
        return AuthCheck::Fails;
    const std::string key = digest(pair->first, pair->second);
    OPENSSL_cleanse(pair->second.data(), pair->second.size());
    std::lock_guard lock(mutex_);
    // A pair not remembered may be wrong, new or under check at this moment; all of these give
    // NeedsBcrypt.
    return passed_.count(key) > 0 ? AuthCheck::Passes : AuthCheck::NeedsBcrypt;
}

bool BasicAuth::allows(std::optional<std::string_view> authorization) const
{
    if (users_.empty())
        return true;
    auto pair = credentials(authorization);
    if (!pair)
        return false;
    const std::string user = std::move(pair->first);
    std::string password = std::move(pair->second);
    const std::string key = digest(user, password);
    {
        std::unique_lock lock(mutex_);
        // Wakes when the pair has passed or nobody is checking it. After a failed check a waiter
        // finds neither and runs its own.
        checked_.wait(lock, [&] { return passed_.count(key) || !checking_.count(key); });
        if (passed_.count(key)) {
            OPENSSL_cleanse(password.data(), password.size());
            return true;
        }
        // Done under the same lock as the test above, so that only one thread at a time checks a
        // given pair.
        checking_.insert(key);
    }
    // Stays null for an unknown user, and the result is then false even if the password fits the
    // first user's hash. front() is valid because an empty list returned earlier.
    const BasicAuthUser* found = nullptr;
    for (const BasicAuthUser& u : users_) {
        if (u.name == user)
            found = &u;
    }
    // An unknown user costs a bcrypt too, so that the time of the answer does not tell which
    // users exist.
    const bool ok = checkHash(password, found ? found->hash : users_.front().hash) && found;
    OPENSSL_cleanse(password.data(), password.size());
    {
        std::lock_guard lock(mutex_);
        // Both sets change under one lock, so a waiter cannot see a successful check as finished
        // but not yet remembered.
        checking_.erase(key);
        if (ok) {
            if (passed_.size() >= kMaxRemembered)
                passed_.clear();
            passed_.insert(key);
        }
    }
    // Waiters for different pairs share this condition variable, so all are woken and each tests
    // its own key.
    checked_.notify_all();
    return ok;
}
