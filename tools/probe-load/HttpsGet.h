// The GET of HttpGet.h over TLS with OpenSSL, a full handshake on every connection (no session
// is resumed), as a Prometheus that has just started makes them.
#pragma once

#include "HttpGet.h"

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace load {

class TlsClient {
public:
    // With `caFile`, the server's certificate must chain to a certificate in it and name the IP
    // address connected to; with `caFile` empty, nothing is verified. nullptr with the reason
    // in `error` when the file cannot be used.
    static std::unique_ptr<TlsClient> make(const std::string& caFile, std::string& error);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // httpGet over TLS, the handshake within the same deadline. Safe from many threads; the
    // process must ignore SIGPIPE, as OpenSSL writes to the socket itself.
    HttpAnswer get(const std::string& address, uint16_t port, const std::string& pathAndQuery,
        int timeoutMs, const std::string& authorization = {}) const;

private:
    explicit TlsClient(ssl_ctx_st* context)
        : context_(context)
    {
    }
    ssl_ctx_st* context_;
};

} // namespace load
