// The HTTP client of one device panel: one connection to port 80 of the stored host, reused
// while the device keeps it alive.
#pragma once

#include "device/ByteStream.h"
#include "device/CookieJar.h"
#include "device/HttpResponse.h"
#include "device/Resolver.h"
#include "device/TcpSocket.h"

#include <cstdint>
#include <memory>
#include <string>

class HttpClient {
public:
    static constexpr uint16_t kDevicePort = 80;
    // A device that accepts a request and never answers must not freeze the window for good.
    static constexpr int kPollReadTimeoutMs = 5000;
    static constexpr int kErrorBodyTimeoutMs = 2000;
    static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setHost(std::string host) { host_ = std::move(host); }
    const std::string& host() const { return host_; }

    // Seams for tests; the program always talks to port 80 with the system's resolver.
    void setPort(uint16_t port) { port_ = port; }
    void setResolver(NameResolver* resolver) { resolver_ = resolver; }
    void setReadTimeoutMs(int ms) { readTimeoutMs_ = ms; }
    void setErrorBodyTimeoutMs(int ms) { errorBodyTimeoutMs_ = ms; }

    // Opens a new connection to the stored host, closing any open one. Raises SocketError.
    void connect();
    // Whether a connection is open as far as this client knows; never touches the network.
    bool connected() const { return socket_ != nullptr; }
    void disconnect();

    // GET of `url`, whose path goes on the request line; the connection always goes to the
    // stored host. Returns the body of a 2xx answer without a Location header; raises the rest.
    std::string get(const std::string& url);

    // The exact request bytes the next GET of `path` sends.
    std::string requestFor(const std::string& path);

private:
    // Sends one request and reads its answer, on the open connection when the device kept it.
    // Sets `retryable` when a reused connection died before a byte of the answer came.
    std::string exchange(const std::string& request, bool& retryable);

    std::string host_;
    uint16_t port_ = kDevicePort;
    NameResolver* resolver_ = &SystemResolver::instance();
    int readTimeoutMs_ = kPollReadTimeoutMs;
    int errorBodyTimeoutMs_ = kErrorBodyTimeoutMs;

    std::unique_ptr<TcpSocket> socket_;
    std::unique_ptr<BufferedReader> reader_;
    bool sendAuthorization_ = false;
    CookieJar cookies_;
};

// The path part of "http://host/path", "/" when there is none.
std::string pathOfUrl(const std::string& url);
