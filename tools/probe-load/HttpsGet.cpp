#include "HttpsGet.h"

#include "HttpExchange.h"

#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>

namespace load {

namespace {

using exchange::Clock;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The reason of a failed SSL call: the library's own words, the verification's for a certificate
// refused, the system's for a socket error.
std::string tlsError(SSL* ssl, int result, const char* during)
{
    const int kind = SSL_get_error(ssl, result);
    std::string reason;
    if (const unsigned long e = ERR_peek_error(); e != 0) {
        const char* text = ERR_reason_error_string(e);
        reason = text ? text : "error " + std::to_string(e);
    } else if (kind == SSL_ERROR_SYSCALL) {
        reason = errno != 0 ? std::strerror(errno) : "connection closed";
    } else {
        reason = "SSL error " + std::to_string(kind);
    }
    const long verified = SSL_get_verify_result(ssl);
    if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE && verified != X509_V_OK)
        reason += " (" + std::string(X509_verify_cert_error_string(verified)) + ")";
    ERR_clear_error();
    return std::string("TLS ") + during + ": " + reason;
}

// Repeats `call` while it wants the socket ready, each wait bounded by `end`; its result, or 0
// with `error` set at the deadline or on a failure. A clean close is 0 with no error.
template <typename Call>
int drive(
    SSL* ssl, int fd, Clock::time_point end, const char* during, std::string& error, Call call)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int r = call();
        if (r > 0)
            return r;
        const int kind = SSL_get_error(ssl, r);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            if (!exchange::waitFor(fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, end)) {
                error = "time-out";
                return 0;
            }
            continue;
        }
        if (kind == SSL_ERROR_ZERO_RETURN)
            return 0;
        error = tlsError(ssl, r, during);
        return 0;
    }
}

} // namespace

std::unique_ptr<TlsClient> TlsClient::make(const std::string& caFile, std::string& error)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        error = "TLS: no context";
        ERR_clear_error();
        return nullptr;
    }
    std::unique_ptr<TlsClient> client(new TlsClient(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Every connection pays a full handshake, as a cold scraper's do.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // A server that closes after "Connection: close" without close_notify ends the answer.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (caFile.empty()) {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        return client;
    }
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        const unsigned long e = ERR_get_error();
        const char* reason
            = ERR_SYSTEM_ERROR(e) ? std::strerror(ERR_GET_REASON(e)) : ERR_reason_error_string(e);
        error = "cannot read the CA certificates " + caFile + ": "
            + (reason ? reason : "error " + std::to_string(e));
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return client;
}

TlsClient::~TlsClient()
{
    SSL_CTX_free(context_);
}

HttpAnswer TlsClient::get(const std::string& address, uint16_t port,
    const std::string& pathAndQuery, int timeoutMs, const std::string& authorization) const
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HttpAnswer answer;
    exchange::Socket sock(exchange::connectTo(address, port, end, answer.error));
    if (sock.fd() < 0)
        return answer;
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_));
    if (!ssl || SSL_set_fd(ssl.get(), sock.fd()) != 1) {
        answer.error = "TLS: no connection object";
        ERR_clear_error();
        return answer;
    }
    // The address is an IP: no server name is sent, and the certificate must name the IP.
    if (SSL_CTX_get_verify_mode(context_) != SSL_VERIFY_NONE
        && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), address.c_str()) != 1) {
        answer.error = "TLS: cannot check the certificate against " + address;
        return answer;
    }
    const int fd = sock.fd();
    if (drive(ssl.get(), fd, end, "handshake", answer.error, [&] { return SSL_connect(ssl.get()); })
        <= 0) {
        if (answer.error.empty())
            answer.error = "TLS handshake: connection closed";
        return answer;
    }

    const std::string request = exchange::requestText(address, port, pathAndQuery, authorization);
    if (drive(ssl.get(), fd, end, "write", answer.error,
            [&] { return SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())); })
        <= 0) {
        if (answer.error.empty())
            answer.error = "connection closed before the request was sent";
        return answer;
    }

    exchange::AnswerReader reader;
    char buf[16384];
    for (;;) {
        const int n = drive(ssl.get(), fd, end, "read", answer.error,
            [&] { return SSL_read(ssl.get(), buf, static_cast<int>(sizeof buf)); });
        if (!answer.error.empty())
            return answer;
        if (reader.take(buf, static_cast<size_t>(n), n == 0, answer))
            break;
    }
    // close_notify once, without waiting for the server's.
    ERR_clear_error();
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    return answer;
}

} // namespace load
