/*
 * Reads a user and group ID from an environment variable and switches the process to them. An
 * unset or empty variable leaves the process as it is, and a malformed one is a failure before any
 * ID changes. The switch stops at the first step that fails, so a caller must not carry on after a
 * failure: some IDs may have changed already.
 */
#include "service/Privileges.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>

namespace {

// The whole text must be the number, so "10x" fails. The upper bound shuts out 0xFFFFFFFF, which
// is -1 as a 32-bit ID and reserved by POSIX calls.
bool parseId(std::string_view text, unsigned long& id)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, id);
    return ec == std::errc() && ptr == end && id > 0 && id < 0xFFFFFFFFul;
}

// Reads errno, so it must be called right after the step that failed.
Failure systemFailure(const char* step)
{
    return Failure { std::string("cannot leave root (") + step + "): " + std::strerror(errno) };
}

} // namespace

Result<std::optional<RunAs>> parseRunAs(std::string_view text)
{
    if (text.empty())
        return std::optional<RunAs>();
    const size_t colon = text.find(':');
    unsigned long uid = 0, gid = 0;
    if (colon == std::string_view::npos || !parseId(text.substr(0, colon), uid)
        || !parseId(text.substr(colon + 1), gid))
        return Failure { std::string(kRunAsEnv) + ": '" + std::string(text)
            + "' is not UID:GID (two numbers above 0)" };
    return std::optional<RunAs>(RunAs { static_cast<uid_t>(uid), static_cast<gid_t>(gid) });
}

Result<> becomeUser(RunAs user)
{
    if (::geteuid() != 0)
        return Done {};
    // Groups go before the user, because once setuid() has given up root the process may no longer
    // change them.
    if (::setgroups(0, nullptr) != 0)
        return systemFailure("setgroups");
    if (::setgid(user.gid) != 0)
        return systemFailure("setgid");
    if (::setuid(user.uid) != 0)
        return systemFailure("setuid");
    if (::setuid(0) == 0 || ::getuid() != user.uid || ::geteuid() != user.uid
        || ::getegid() != user.gid)
        return Failure { "cannot leave root: the process could still return to it" };
    return Done {};
}

Result<> becomeUserFromEnvironment()
{
    const char* named = std::getenv(kRunAsEnv);
    auto user = parseRunAs(named ? named : "");
    if (!user)
        return user.failure();
    // The result holds an optional: success with nothing in it means that no user was named.
    if (!*user)
        return Done {};
    return becomeUser(**user);
}
