// The web configuration file of Prometheus's exporter toolkit (--web.config.file): TLS for every
// endpoint and the users of basic authentication. Read as the toolkit documents it; a key this
// program does not support is an error, never silently ignored.
#pragma once

#include "service/Result.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class ClientAuth {
    NoClientCert,
    RequestClientCert, // asked for, not verified
    RequireAnyClientCert, // required, not verified
    VerifyClientCertIfGiven,
    RequireAndVerifyClientCert,
};

enum class TlsVersion { Tls12, Tls13 };

// Where a PEM text comes from: a file (relative names from the configuration file's folder) or
// the text itself.
struct PemSource {
    std::string file;
    std::string inlineText;
    bool empty() const { return file.empty() && inlineText.empty(); }
};

struct TlsServerConfig {
    PemSource cert;
    PemSource key;
    PemSource clientCa;
    ClientAuth clientAuth = ClientAuth::NoClientCert;
    TlsVersion minVersion = TlsVersion::Tls12;
    TlsVersion maxVersion = TlsVersion::Tls13;
    std::vector<std::string> cipherSuites; // IANA names, for TLS 1.2; empty: the library's own
    bool preferServerCipherSuites = true;
    std::vector<std::string> curves; // OpenSSL's group names, in preference order
};

struct BasicAuthUser {
    std::string name;
    std::string hash; // bcrypt: $2y$, $2b$ or $2a$
};

// rate_limit: a token each interval, at most burst of them; an interval of 0 sets no limit.
struct RateLimitConfig {
    std::chrono::milliseconds interval { 0 };
    int burst = 0;
    bool operator==(const RateLimitConfig&) const = default;
};

struct WebConfig {
    std::optional<TlsServerConfig> tls;
    std::vector<BasicAuthUser> users; // empty: no authentication
    std::vector<std::pair<std::string, std::string>> headers; // added to every answer
    RateLimitConfig rateLimit;
};

// Past this many bytes a file is not read: a configuration is a few hundred.
inline constexpr size_t kMaxWebConfigSize = 1 << 20;

// The file's text as a configuration, or one line saying what is wrong and where.
Result<WebConfig> parseWebConfig(const std::string& yaml);
