// The TLS side of the web configuration: its PEM files are read up to a cap, and a file past it
// is refused with its name.
#include "exporter/TlsSettings.h"

#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A self-signed P-256 certificate and its key, as PEM texts.
std::pair<std::string, std::string> selfSigned()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    const auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(size));
        BIO_free(bio);
        return text;
    };
    std::pair<std::string, std::string> out { pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }),
        pem([&](BIO* b) {
            PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        }) };
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// `text` padded with line feeds to `size` bytes, in `dir`/`name`.
std::string fileOf(const TempDir& dir, const std::string& name, std::string text, size_t size)
{
    text.resize(std::max(size, text.size()), '\n');
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(TlsSettingsTest, APemFilePastTheCapIsNotRead)
{
    const auto [cert, key] = selfSigned();
    TempDir dir;
    constexpr size_t kCap = TlsSettings::kMaxPemFileBytes;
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
        config.clientCa.file = fileOf(dir, "ca.pem", cert, c.caSize);
        config.clientAuth = ClientAuth::RequireAndVerifyClientCert;
        const auto loaded = TlsSettings::load(config, dir.path());
        if (*c.error == '\0') {
            EXPECT_TRUE(loaded) << loaded.message();
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.message().rfind(c.error, 0), 0u) << loaded.message();
        EXPECT_NE(loaded.message().find("larger than " + std::to_string(kCap) + " bytes"),
            std::string::npos)
            << loaded.message();
    }
    TlsServerConfig missing;
    missing.cert.file = "nonexistent.pem";
    missing.key.inlineText = key;
    const auto loaded = TlsSettings::load(missing, dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(
        loaded.message().rfind("cannot read the certificate " + dir.path() + "/nonexistent.pem", 0),
        0u)
        << loaded.message();
}
