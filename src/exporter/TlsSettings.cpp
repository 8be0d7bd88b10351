/*
 * Reads a server's TLS configuration into settings that stay fixed, and gives each handshake the
 * ones in force. `TlsSettings::load` parses the certificate, key and client CAs and translates
 * versions, suites and curves; the first failure ends it with a message. `TlsSwitch` holds the
 * current settings behind a mutex, and its ClientHello callback applies them to the single
 * connection, not to the shared SSL_CTX. So `replace` reaches connections whose ClientHello comes
 * later, while those already set up keep what they were given.
 */
#include "exporter/TlsSettings.h"

#include "service/CappedFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace {

std::string lastOpenSslError()
{
    // The oldest queued error is reported and the rest are dropped, so that they do not pass for
    // the cause of a later failure.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return "no PEM data";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The PEM text of a source, or why its file cannot be read.
Result<std::string> pemText(const PemSource& source, const std::string& folder, const char* what)
{
    if (source.file.empty())
        return source.inlineText;
    // A relative name is taken from `folder`: "tls/cert.pem" with "/etc/exporter" gives
    // "/etc/exporter/tls/cert.pem". An absolute one, or an empty folder, leaves it as it is.
    const std::string path
        = source.file.front() == '/' || folder.empty() ? source.file : folder + "/" + source.file;
    Result<std::string> text = readCappedFile(path, TlsSettings::kMaxPemFileBytes);
    if (!text)
        return Failure { std::string("cannot read the ") + what + " " + path + ": "
            + text.message() };
    return text;
}

// A read-only BIO over the string's own bytes, not a copy: the string must outlive it, so callers
// declare the text first.
struct Bio {
    explicit Bio(const std::string& text)
        : bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())))
    {
    }
    ~Bio() { BIO_free(bio); }
    BIO* bio;
};

// Replaces OpenSSL's verdict on a client certificate with success, for the modes that do not check
// its issuer.
int acceptAnyCertificate(int, X509_STORE_CTX*)
{
    return 1;
}

// The IANA names the toolkit takes, as OpenSSL's list of the TLS 1.2 suites.
Result<std::string> cipherListFor(const std::vector<std::string>& names)
{
    const auto unknown = [](const std::string& name) {
        return Failure { "tls_server_config.cipher_suites: '" + name
            + "' is not a TLS 1.2 cipher suite this exporter's OpenSSL has" };
    };
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return unknown("");
    // Everything is enabled at security level 0 only to have a full list to look names up in; this
    // context serves no connection.
    SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
    STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(ctx);
    std::string list;
    for (const std::string& name : names) {
        const char* found = nullptr;
        for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(all, i);
            // TLS 1.3 suites have NID_kx_any and are passed over, as OpenSSL's cipher list does
            // not govern them. TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 is found as
            // ECDHE-RSA-AES128-GCM-SHA256, while TLS_AES_128_GCM_SHA256 ends in the failure below.
            if (SSL_CIPHER_get_kx_nid(c) != NID_kx_any && SSL_CIPHER_standard_name(c)
                && name == SSL_CIPHER_standard_name(c))
                found = SSL_CIPHER_get_name(c);
        }
        if (!found) {
            SSL_CTX_free(ctx);
            return unknown(name);
        }
        if (!list.empty())
            list += ':';
        list += found;
    }
    SSL_CTX_free(ctx);
    return list;
}

// Tells only whether a certificate is asked for and whether its absence fails the handshake. Modes
// that share a value here differ by `verifyClient_`: RequireAnyClientCert and
// RequireAndVerifyClientCert both refuse a client without one, but only the second checks who
// issued it.
int verifyModeOf(ClientAuth clientAuth)
{
    switch (clientAuth) {
    case ClientAuth::NoClientCert:
        return SSL_VERIFY_NONE;
    case ClientAuth::RequestClientCert:
    case ClientAuth::VerifyClientCertIfGiven:
        return SSL_VERIFY_PEER;
    case ClientAuth::RequireAnyClientCert:
    case ClientAuth::RequireAndVerifyClientCert:
        return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
    return SSL_VERIFY_NONE;
}

int versionNumber(TlsVersion v)
{
    return v == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
}

// Whether the client has shut its side already, as a scrape that timed out while its connection
// waited does: the handshake's signature is the costly part, and nobody would take it.
bool clientGone(const SSL* ssl)
{
    const int fd = SSL_get_fd(ssl);
    pollfd p { fd, POLLRDHUP, 0 };
    // The zero timeout makes poll return at once, since this runs in the middle of a handshake on
    // an event loop.
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int onClientHello(SSL* ssl, int* alert, void* arg)
{
    if (clientGone(ssl)) {
        *alert = SSL_AD_CLOSE_NOTIFY;
        return SSL_CLIENT_HELLO_ERROR;
    }
    // This copy keeps the settings alive through `applyTo` even if `replace` swaps them meanwhile.
    const auto settings = static_cast<TlsSwitch*>(arg)->current();
    if (!settings || !settings->applyTo(ssl)) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

} // namespace

Result<std::shared_ptr<const TlsSettings>> TlsSettings::load(
    const TlsServerConfig& config, const std::string& folder)
{
    std::shared_ptr<TlsSettings> s(new TlsSettings());
    ERR_clear_error();
    // The certificate comes first, as `readKey` compares the key with `cert_`. On an early return
    // the destructor frees what was read so far.
    if (const Result<> read = s->readCertificate(config.cert, folder); !read)
        return read.failure();
    if (const Result<> read = s->readKey(config.key, folder); !read)
        return read.failure();
    if (const Result<> read = s->readClientCas(config.clientAuth, config.clientCa, folder); !read)
        return read.failure();
    s->minVersion_ = versionNumber(config.minVersion);
    s->maxVersion_ = versionNumber(config.maxVersion);
    if (!config.cipherSuites.empty()) {
        Result<std::string> list = cipherListFor(config.cipherSuites);
        if (!list)
            return list.failure();
        s->cipherList_ = std::move(list).value();
    }
    for (const std::string& g : config.curves)
        s->groups_ += (s->groups_.empty() ? "" : ":") + g;
    s->preferServerCiphers_ = config.preferServerCipherSuites;
    return std::shared_ptr<const TlsSettings>(std::move(s));
}

Result<> TlsSettings::readCertificate(const PemSource& source, const std::string& folder)
{
    const Result<std::string> text = pemText(source, folder, "certificate");
    if (!text)
        return text.failure();
    Bio bio(*text);
    cert_ = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr);
    if (!cert_)
        return Failure { "the certificate is not PEM: " + lastOpenSslError() };
    // The first certificate is the server's own; those after it are the chain, in file order.
    chain_ = sk_X509_new_null();
    while (X509* extra = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr))
        sk_X509_push(chain_, extra);
    // Reading past the last certificate is how the loop ends, and it leaves an error in the queue.
    ERR_clear_error();
    return Done {};
}

Result<> TlsSettings::readKey(const PemSource& source, const std::string& folder)
{
    const Result<std::string> text = pemText(source, folder, "key");
    if (!text)
        return text.failure();
    Bio bio(*text);
    key_ = PEM_read_bio_PrivateKey(bio.bio, nullptr, nullptr, nullptr);
    if (!key_)
        return Failure { "the key is not a PEM private key without a passphrase: "
            + lastOpenSslError() };
    if (X509_check_private_key(cert_, key_) != 1) {
        ERR_clear_error();
        return Failure { "the key does not belong to the certificate" };
    }
    return Done {};
}

Result<> TlsSettings::readClientCas(
    ClientAuth clientAuth, const PemSource& source, const std::string& folder)
{
    // Set before the early return, as asking for a certificate needs no CA.
    verifyMode_ = verifyModeOf(clientAuth);
    verifyClient_ = clientAuth == ClientAuth::VerifyClientCertIfGiven
        || clientAuth == ClientAuth::RequireAndVerifyClientCert;
    if (source.empty())
        return Done {};
    const Result<std::string> text = pemText(source, folder, "client CA");
    if (!text)
        return text.failure();
    Bio bio(*text);
    clientStore_ = X509_STORE_new();
    clientCaNames_ = sk_X509_NAME_new_null();
    int count = 0;
    while (X509* ca = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(clientStore_, ca);
        // The name belongs to `ca`, freed next, so the list needs a copy; the store holds its own
        // reference to the certificate.
        sk_X509_NAME_push(clientCaNames_, X509_NAME_dup(X509_get_subject_name(ca)));
        X509_free(ca);
        ++count;
    }
    ERR_clear_error();
    if (count == 0)
        return Failure { "the client CA holds no PEM certificate" };
    return Done {};
}

TlsSettings::~TlsSettings()
{
    // OpenSSL's free functions accept null, which covers a load that failed partway.
    X509_free(cert_);
    EVP_PKEY_free(key_);
    sk_X509_pop_free(chain_, X509_free);
    X509_STORE_free(clientStore_);
    sk_X509_NAME_pop_free(clientCaNames_, X509_NAME_free);
}

bool TlsSettings::applyTo(SSL* ssl) const
{
    // The final 1 lets this replace a certificate already set. OpenSSL takes its own references,
    // so the connection can outlive these settings.
    if (SSL_use_cert_and_key(ssl, cert_, key_, chain_, 1) != 1)
        return false;
    SSL_set_min_proto_version(ssl, minVersion_);
    SSL_set_max_proto_version(ssl, maxVersion_);
    if (!cipherList_.empty() && SSL_set_cipher_list(ssl, cipherList_.c_str()) != 1)
        return false;
    if (!groups_.empty() && SSL_set1_groups_list(ssl, groups_.c_str()) != 1)
        return false;
    if (preferServerCiphers_)
        SSL_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
    else
        SSL_clear_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_set_verify(ssl, verifyMode_, verifyClient_ ? nullptr : acceptAnyCertificate);
    if (clientStore_) {
        SSL_set1_verify_cert_store(ssl, clientStore_);
        // SSL_set_client_CA_list takes ownership of the list, hence a copy for each connection;
        // the set1 call above adds a reference instead.
        STACK_OF(X509_NAME)* names = SSL_dup_CA_list(clientCaNames_);
        SSL_set_client_CA_list(ssl, names);
    }
    return true;
}

TlsSwitch::TlsSwitch(std::shared_ptr<const TlsSettings> settings)
    : settings_(std::move(settings))
{
}

void TlsSwitch::install(SSL_CTX& ctx)
{
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // One connection's settings must not resume into another configuration's.
    SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
    // The context keeps a bare pointer to this switch, so the switch must outlive every handshake
    // made with it.
    SSL_CTX_set_client_hello_cb(&ctx, onClientHello, this);
}

void TlsSwitch::replace(std::shared_ptr<const TlsSettings> settings)
{
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

std::shared_ptr<const TlsSettings> TlsSwitch::current() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}
