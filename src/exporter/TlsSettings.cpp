#include "exporter/TlsSettings.h"

#include <fstream>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sstream>

namespace {

std::string lastOpenSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return "no PEM data";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The PEM text of a source; nullopt with `error` set when its file cannot be read.
std::optional<std::string> pemText(
    const PemSource& source, const std::string& folder, const char* what, std::string& error)
{
    if (source.file.empty())
        return source.inlineText;
    const std::string path
        = source.file.front() == '/' || folder.empty() ? source.file : folder + "/" + source.file;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        error = std::string("cannot read the ") + what + " " + path;
        return std::nullopt;
    }
    return text.str();
}

struct Bio {
    explicit Bio(const std::string& text)
        : bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())))
    {
    }
    ~Bio() { BIO_free(bio); }
    BIO* bio;
};

int acceptAnyCertificate(int, X509_STORE_CTX*)
{
    return 1;
}

// The IANA names the toolkit takes, as OpenSSL's names of the TLS 1.2 suites.
bool cipherListFor(const std::vector<std::string>& names, std::string& list, std::string& unknown)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return false;
    SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
    STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(ctx);
    bool ok = true;
    for (const std::string& name : names) {
        const char* found = nullptr;
        for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(all, i);
            if (SSL_CIPHER_get_kx_nid(c) != NID_kx_any && SSL_CIPHER_standard_name(c)
                && name == SSL_CIPHER_standard_name(c))
                found = SSL_CIPHER_get_name(c);
        }
        if (!found) {
            unknown = name;
            ok = false;
            break;
        }
        if (!list.empty())
            list += ':';
        list += found;
    }
    SSL_CTX_free(ctx);
    return ok;
}

int versionNumber(TlsVersion v)
{
    return v == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
}

int onClientHello(SSL* ssl, int* alert, void* arg)
{
    const auto settings = static_cast<TlsSwitch*>(arg)->current();
    if (!settings || !settings->applyTo(ssl)) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

} // namespace

std::shared_ptr<const TlsSettings> TlsSettings::load(
    const TlsServerConfig& config, const std::string& folder, std::string& error)
{
    std::shared_ptr<TlsSettings> s(new TlsSettings());
    ERR_clear_error();
    const auto certText = pemText(config.cert, folder, "certificate", error);
    if (!certText)
        return nullptr;
    {
        Bio bio(*certText);
        s->cert_ = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr);
        if (!s->cert_) {
            error = "the certificate is not PEM: " + lastOpenSslError();
            return nullptr;
        }
        s->chain_ = sk_X509_new_null();
        while (X509* extra = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr))
            sk_X509_push(s->chain_, extra);
        ERR_clear_error();
    }
    const auto keyText = pemText(config.key, folder, "key", error);
    if (!keyText)
        return nullptr;
    {
        Bio bio(*keyText);
        s->key_ = PEM_read_bio_PrivateKey(bio.bio, nullptr, nullptr, nullptr);
        if (!s->key_) {
            error = "the key is not a PEM private key without a passphrase: " + lastOpenSslError();
            return nullptr;
        }
    }
    if (X509_check_private_key(s->cert_, s->key_) != 1) {
        ERR_clear_error();
        error = "the key does not belong to the certificate";
        return nullptr;
    }
    switch (config.clientAuth) {
    case ClientAuth::NoClientCert:
        s->verifyMode_ = SSL_VERIFY_NONE;
        break;
    case ClientAuth::RequestClientCert:
        s->verifyMode_ = SSL_VERIFY_PEER;
        break;
    case ClientAuth::RequireAnyClientCert:
        s->verifyMode_ = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        break;
    case ClientAuth::VerifyClientCertIfGiven:
        s->verifyMode_ = SSL_VERIFY_PEER;
        s->verifyClient_ = true;
        break;
    case ClientAuth::RequireAndVerifyClientCert:
        s->verifyMode_ = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        s->verifyClient_ = true;
        break;
    }
    if (!config.clientCa.empty()) {
        const auto caText = pemText(config.clientCa, folder, "client CA", error);
        if (!caText)
            return nullptr;
        Bio bio(*caText);
        s->clientStore_ = X509_STORE_new();
        s->clientCaNames_ = sk_X509_NAME_new_null();
        int count = 0;
        while (X509* ca = PEM_read_bio_X509(bio.bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(s->clientStore_, ca);
            sk_X509_NAME_push(s->clientCaNames_, X509_NAME_dup(X509_get_subject_name(ca)));
            X509_free(ca);
            ++count;
        }
        ERR_clear_error();
        if (count == 0) {
            error = "the client CA holds no PEM certificate";
            return nullptr;
        }
    }
    s->minVersion_ = versionNumber(config.minVersion);
    s->maxVersion_ = versionNumber(config.maxVersion);
    std::string unknown;
    if (!config.cipherSuites.empty()
        && !cipherListFor(config.cipherSuites, s->cipherList_, unknown)) {
        error = "tls_server_config.cipher_suites: '" + unknown
            + "' is not a TLS 1.2 cipher suite this exporter's OpenSSL has";
        return nullptr;
    }
    for (const std::string& g : config.curves)
        s->groups_ += (s->groups_.empty() ? "" : ":") + g;
    s->preferServerCiphers_ = config.preferServerCipherSuites;
    return s;
}

TlsSettings::~TlsSettings()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
    sk_X509_pop_free(chain_, X509_free);
    X509_STORE_free(clientStore_);
    sk_X509_NAME_pop_free(clientCaNames_, X509_NAME_free);
}

bool TlsSettings::applyTo(SSL* ssl) const
{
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
        STACK_OF(X509_NAME)* names = SSL_dup_CA_list(clientCaNames_);
        SSL_set_client_CA_list(ssl, names);
    }
    return true;
}

TlsSwitch::TlsSwitch(std::shared_ptr<const TlsSettings> settings)
    : settings_(std::move(settings))
{
}

bool TlsSwitch::install(SSL_CTX& ctx)
{
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // One connection's settings must not resume into another configuration's.
    SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_client_hello_cb(&ctx, onClientHello, this);
    return true;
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
