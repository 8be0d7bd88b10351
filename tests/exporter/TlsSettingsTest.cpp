// The TLS side of the web configuration: its PEM files are read up to a cap, and a file past it
// is refused with its name.
#include "exporter/TlsSettings.h"

#include "exporter/SelfSigned.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// `text` padded with line feeds to `size` bytes, in `dir`/`name`.
std::string fileOf(const TempDir& dir, const std::string& name, std::string text, size_t size)
{
    // The larger of the two sizes is taken so that a `size` of 0 keeps the text whole instead of
    // cutting it to nothing.
    text.resize(std::max(size, text.size()), '\n');
    const std::string path = dir.path() + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before `load` reads them. Binary mode keeps the size exact.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(TlsSettingsTest, APemFilePastTheCapIsNotRead)
{
    const auto [cert, key] = selfSigned();
    TempDir dir;
    constexpr size_t kCap = TlsSettings::kMaxPemFileBytes;
    // The first three rows push one file a single byte past the cap and leave the others at their
    // natural size. The last row puts all three exactly at the cap: the limit is inclusive, and
    // the padding does no harm to the PEM.
    const struct {
        const char* what;
        size_t certSize, keySize, caSize;
        const char* error; // "" when it loads
    } cases[] = {
        { "certificate", kCap + 1, 0, 0, "cannot read the certificate " },
        { "key", 0, kCap + 1, 0, "cannot read the key " },
        { "client CA", 0, 0, kCap + 1, "cannot read the client CA " },
        { "all at the cap", kCap, kCap, kCap, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsServerConfig config;
        config.cert.file = fileOf(dir, "cert.pem", cert, c.certSize);
        config.key.file = fileOf(dir, "key.pem", key, c.keySize);
        // The self-signed certificate doubles as the client CA.
        config.clientCa.file = fileOf(dir, "ca.pem", cert, c.caSize);
        config.clientAuth = ClientAuth::RequireAndVerifyClientCert;
        const auto loaded = TlsSettings::load(config, dir.path());
        if (*c.error == '\0') {
            EXPECT_TRUE(loaded) << loaded.message();
            continue;
        }
        ASSERT_FALSE(loaded);
        // The message must begin with the file at fault, so a refusal for another file fails the
        // row.
        EXPECT_EQ(loaded.message().rfind(c.error, 0), 0u) << loaded.message();
        EXPECT_NE(loaded.message().find("larger than " + std::to_string(kCap) + " bytes"),
            std::string::npos)
            << loaded.message();
    }
    TlsServerConfig missing;
    missing.cert.file = "nonexistent.pem";
    // An inline key leaves the certificate as the only file to read. Its relative name is resolved
    // against the directory given to `load`, as the full path in the message shows.
    missing.key.inlineText = key;
    const auto loaded = TlsSettings::load(missing, dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(
        loaded.message().rfind("cannot read the certificate " + dir.path() + "/nonexistent.pem", 0),
        0u)
        << loaded.message();
}
