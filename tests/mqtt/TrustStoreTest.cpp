/*
 * Tests which CA file and directory are chosen from the environment and the built-in defaults.
 * Each row gives the sources and a set of paths that exist; findTrustStore() asks about paths
 * through a callback, so the real file system plays no part.
 */
#include "mqtt/TrustStore.h"

#include <gtest/gtest.h>
#include <set>

namespace {

struct TrustCase {
    const char* what;
    // In order: the file and directory from the environment, then the default file and directory.
    TrustStoreSources sources;
    std::set<std::string> existing;
    std::optional<std::string> caFile, caDir; // both nothing: a failure
};

const std::string kFile = "/usr/lib/ssl/cert.pem", kDir = "/usr/lib/ssl/certs";

TEST(TrustStore, TheEnvironmentOrTheDefaultsAsFarAsTheyExist)
{
    // File and directory are settled separately, so one may be missing. From `/a:/gone:/b:` only
    // the existing directories remain, joined again as `/a:/b`; no file results there because
    // kFile is not in that row's set.
    const TrustCase cases[] = {
        { "the defaults", { {}, {}, kFile, kDir }, { kFile, kDir }, kFile, kDir },
        { "SSL_CERT_FILE in place of the default file", { "/t/ca.pem", {}, kFile, kDir },
            { "/t/ca.pem", kFile, kDir }, "/t/ca.pem", kDir },
        { "SSL_CERT_DIR in place of the default directory", { {}, "/t/d", kFile, kDir },
            { "/t/d", kFile, kDir }, kFile, "/t/d" },
        { "an empty variable is no variable", { "", "", kFile, kDir }, { kFile, kDir }, kFile,
            kDir },
        { "no bundle file: the directory alone", { {}, {}, kFile, kDir }, { kDir }, {}, kDir },
        { "no directory: the file alone", { {}, {}, kFile, kDir }, { kFile }, kFile, {} },
        { "a missing SSL_CERT_FILE is not replaced by the default", { "/gone", {}, kFile, kDir },
            { kFile, kDir }, {}, kDir },
        { "the directories of a list that exist", { {}, "/a:/gone:/b:", kFile, kDir },
            { "/a", "/b" }, {}, "/a:/b" },
        { "nothing at all", { {}, {}, kFile, kDir }, {}, {}, {} },
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<TrustStore> r = findTrustStore(
            c.sources, [&](const std::string& path) { return c.existing.count(path) > 0; });
        if (!c.caFile && !c.caDir) {
            ASSERT_FALSE(r);
            // The failure has to name both default paths, so that a user can see where it looked.
            EXPECT_NE(r.message().find(kFile), std::string::npos) << r.message();
            EXPECT_NE(r.message().find(kDir), std::string::npos) << r.message();
            continue;
        }
        ASSERT_TRUE(r) << r.message();
        EXPECT_EQ(r->caFile, c.caFile);
        EXPECT_EQ(r->caDir, c.caDir);
    }
}

} // namespace
