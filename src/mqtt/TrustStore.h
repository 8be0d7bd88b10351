// The system's trust store, found as OpenSSL finds its default one, so that it can be handed to
// the client as a CA file and directory: the library keeps those across reconnects, where its
// "use the OS certificates" option is lost after the first connection.
#pragma once

#include "service/Result.h"

#include <functional>
#include <optional>
#include <string>

struct TrustStoreSources {
    std::optional<std::string> envFile, envDir; // SSL_CERT_FILE, SSL_CERT_DIR (a ':' list)
    std::string defaultFile, defaultDir; // the library's built-in defaults
};

struct TrustStore {
    std::optional<std::string> caFile, caDir;
};

using PathExists = std::function<bool(const std::string& path)>;

// The file and the directories of the default store that exist (the environment's, when set,
// in place of the defaults); a failure naming what was looked for when none does.
Result<TrustStore> findTrustStore(const TrustStoreSources& sources, const PathExists& exists);
