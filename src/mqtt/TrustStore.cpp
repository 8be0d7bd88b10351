/*
 * Picks the CA file and the CA directories separately, each from its environment value or else its
 * default, and keeps only what the `exists` callback confirms. One of the two is enough for
 * success.
 */
#include "mqtt/TrustStore.h"

#include <algorithm>

namespace {

// A variable set to an empty text counts as unset; one that names a missing path does not fall
// back to the default.
std::string chosen(const std::optional<std::string>& env, const std::string& fallback)
{
    return env && !env->empty() ? *env : fallback;
}

// The directories of a ':' list that exist, in a ':' list.
std::string existingDirs(const std::string& list, const PathExists& exists)
{
    std::string out;
    size_t from = 0;
    while (from <= list.size()) {
        // The last entry has no colon after it, so its end is clamped to the list's size: "/a::/b"
        // gives "/a", an empty entry that is skipped, and "/b".
        const size_t colon = std::min(list.find(':', from), list.size());
        const std::string dir = list.substr(from, colon - from);
        if (!dir.empty() && exists(dir))
            out += (out.empty() ? "" : ":") + dir;
        from = colon + 1;
    }
    return out;
}

} // namespace

Result<TrustStore> findTrustStore(const TrustStoreSources& sources, const PathExists& exists)
{
    const std::string file = chosen(sources.envFile, sources.defaultFile);
    const std::string dirs = chosen(sources.envDir, sources.defaultDir);
    TrustStore store;
    if (!file.empty() && exists(file))
        store.caFile = file;
    if (std::string found = existingDirs(dirs, exists); !found.empty())
        store.caDir = std::move(found);
    if (!store.caFile && !store.caDir)
        return Failure { "no system trust store: neither " + file + " nor " + dirs
            + " exists (set ca_file, or SSL_CERT_FILE)" };
    return store;
}
