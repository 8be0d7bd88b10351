// The TLS side of one reading of the web configuration. The server's own SSL_CTX only hands each
// new connection to the settings current at its ClientHello, so that a reread configuration
// (renewed certificates, say) serves the next connection without a restart.
#pragma once

#include "exporter/WebConfig.h"
#include "service/Result.h"

#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <string>

class TlsSettings {
public:
    // Past this many bytes a PEM file is not read: a certificate chain takes a few kilobytes, a
    // bundle of client CAs a few hundred.
    static constexpr size_t kMaxPemFileBytes = 1 << 20;

    // The certificates and keys read and checked, or the reason why not. Relative file names are
    // taken from `folder`.
    static Result<std::shared_ptr<const TlsSettings>> load(
        const TlsServerConfig& config, const std::string& folder);
    ~TlsSettings();
    TlsSettings(const TlsSettings&) = delete;
    TlsSettings& operator=(const TlsSettings&) = delete;

    // Certificate, key, versions, ciphers and client certificates onto one connection.
    bool applyTo(SSL* ssl) const;

private:
    TlsSettings() = default;
    Result<> readCertificate(const PemSource& source, const std::string& folder);
    // After the certificate, which the key must belong to.
    Result<> readKey(const PemSource& source, const std::string& folder);
    Result<> readClientCas(
        ClientAuth clientAuth, const PemSource& source, const std::string& folder);

    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    STACK_OF(X509) * chain_ = nullptr;
    X509_STORE* clientStore_ = nullptr; // null: client certificates are not verified
    STACK_OF(X509_NAME) * clientCaNames_ = nullptr;
    int verifyMode_ = SSL_VERIFY_NONE;
    bool verifyClient_ = false;
    int minVersion_ = TLS1_2_VERSION;
    int maxVersion_ = TLS1_3_VERSION;
    std::string cipherList_; // OpenSSL's names; empty: its default
    std::string groups_;
    bool preferServerCiphers_ = true;
};

// What the server's SSL_CTX consults for each connection; swapped by a reload.
class TlsSwitch {
public:
    explicit TlsSwitch(std::shared_ptr<const TlsSettings> settings);
    // Makes `ctx` hand its connections to the current settings.
    void install(SSL_CTX& ctx);
    void replace(std::shared_ptr<const TlsSettings> settings);
    std::shared_ptr<const TlsSettings> current() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const TlsSettings> settings_;
};
