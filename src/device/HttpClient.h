// The HTTP client of one device panel: one connection to port 80 of the stored host, reused
// while the device keeps it alive.
#pragma once

#include "device/ByteStream.h"
#include "device/Connection.h"
#include "device/CookieJar.h"
#include "device/HttpResponse.h"
#include "device/Resolver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HttpClient {
public:
    static constexpr uint16_t kDevicePort = 80;
    // Every wait of one GET together, from the start of the fetch: a device that answers slowly
    // or not at all holds the window no longer than this.
    static constexpr int kPollDeadlineMs = 4000;
    static constexpr int kConnectTimeoutMs = 3000;
    // Each wait for the body of an error answer, within the deadline.
    static constexpr int kErrorBodyTimeoutMs = 2000;
    static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setHost(std::string host) { host_ = std::move(host); }
    const std::string& host() const { return host_; }
    // The host's address, looked up already: connections go there without a lookup of their own.
    void setAddress(in_addr address) { address_ = address; }

    // Seams for tests; the program always talks to port 80 over TCP with the system's resolver.
    void setPort(uint16_t port) { port_ = port; }
    void setResolver(NameResolver* resolver) { resolver_ = resolver; }
    void setConnector(Connector* connector) { connector_ = connector; }
    void setPollDeadlineMs(int ms) { pollDeadlineMs_ = ms; }
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    void setErrorBodyTimeoutMs(int ms) { errorBodyTimeoutMs_ = ms; }

    // Opens a new connection to the stored host, closing any open one, waiting at most the
    // connect time-out. Raises SocketError (10060 when the time-out passes).
    void connect();
    // Whether a connection is open as far as this client knows; never touches the network.
    bool connected() const { return connection_ != nullptr; }
    void disconnect();

    // GET of `url`, whose path goes on the request line; the connection always goes to the
    // stored host. Returns the body of a 2xx answer without a Location header; raises the rest,
    // ReadTimeoutError once the poll deadline passes.
    std::string get(const std::string& url);
    // The same GET of `path`, every wait within `deadline`, made by the caller where its poll
    // began.
    std::string get(const std::string& path, const Deadline& deadline);
    // Bytes the last GET took from its connections: what a device made the client hold.
    size_t receivedByLastGet() const { return receivedByLastGet_; }

    // The exact request bytes the next GET of `path` sends.
    std::string requestFor(const std::string& path);

private:
    // Opens a new connection, waiting until the connect time-out or the deadline.
    void open(const Deadline& deadline);
    // Sends one request on the open connection and reads its answer; closes the connection
    // when it fails or the device does not keep it.
    std::string exchange(const std::string& request, const Deadline& deadline);

    std::string host_;
    std::optional<in_addr> address_;
    uint16_t port_ = kDevicePort;
    NameResolver* resolver_ = &SystemResolver::instance();
    Connector* connector_ = &TcpConnector::instance();
    int pollDeadlineMs_ = kPollDeadlineMs;
    int connectTimeoutMs_ = kConnectTimeoutMs;
    int errorBodyTimeoutMs_ = kErrorBodyTimeoutMs;

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<BufferedReader> reader_;
    size_t receivedByLastGet_ = 0;
    bool sendAuthorization_ = false;
    CookieJar cookies_;
};

// The path part of "http://host/path", "/" when there is none.
std::string pathOfUrl(const std::string& url);
