// One HTTP GET on a connection of its own, as Prometheus scrapes an exporter: for the load
// driver and the benchmarks that drive exporters. Blocking, bounded by one deadline.
#pragma once

#include <cstdint>
#include <string>

namespace load {

struct HttpAnswer {
    int status = 0; // 0 when no complete answer came
    std::string body;
    std::string error; // why there is no answer: the system's words, or "time-out"
};

// GET `pathAndQuery` from 127.0.0.1-style `address`:`port` with "Connection: close" (and
// `authorization` as the Authorization header when given); the body as framed by
// Content-Length, chunks or the close. Every wait together ends at `timeoutMs`.
HttpAnswer httpGet(const std::string& address, uint16_t port, const std::string& pathAndQuery,
    int timeoutMs, const std::string& authorization = {});

// "ADDR:PORT" into its parts; false when it is not IPv4 and a port from 1 to 65535.
bool parseHostPort(const std::string& text, std::string& address, uint16_t& port);

// "%xx" for every byte outside the unreserved set, as a query value wants.
std::string percentEncoded(const std::string& text);

// "Basic " and the base64 of USER:PASSWORD: an Authorization header's value.
std::string basicAuthorization(const std::string& user, const std::string& password);

} // namespace load
