// Starting as root to read what only root may read (a Home Assistant App's options, which its
// Supervisor writes with mode 0600), then running as an ordinary user: the image names the user
// in an environment variable, so the program never guesses one.
#pragma once

#include "service/Result.h"

#include <optional>
#include <string_view>
#include <sys/types.h>

inline constexpr const char* kRunAsEnv = "QUORIX4600_RUN_AS";

struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};

// "UID:GID", both numbers above 0; nothing for an empty text.
Result<std::optional<RunAs>> parseRunAs(std::string_view text);

// Leaves root for good: no supplementary groups, then the group, then the user, checked by a
// return to root that must fail. A process that is not root keeps what it is.
Result<> becomeUser(RunAs user);

// becomeUser with the user that kRunAsEnv names, if it names one.
Result<> becomeUserFromEnvironment();
