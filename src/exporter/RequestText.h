// What the exporter reads of a request's text: the path and the query's parameters decoded, the
// encodings the client takes, the headers it answers by. Pure functions over the client's bytes,
// without the HTTP server, so that a table and the fuzzer can reach them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The headers the exporter reads.
inline constexpr char kAuthorizationHeader[] = "Authorization";
inline constexpr char kAcceptEncodingHeader[] = "Accept-Encoding";
inline constexpr char kScrapeTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

// %XX decoded; a '%' without two hex digits after it stays as it is. A path keeps its '+', a
// query's name or value reads it as a blank.
std::string pathDecoded(std::string_view text);
std::string queryDecoded(std::string_view text);

// NAME=VALUE&...: the first value of each name; a part without '=' is a name with an empty value.
std::map<std::string, std::string> queryParameters(std::string_view query);

// Whether an Accept-Encoding value names gzip (or x-gzip) with a weight above zero.
bool acceptsGzip(std::optional<std::string_view> acceptEncoding);

// A request's head as the HTTP server hands it over; absent parts are nullopt.
struct RequestHead {
    std::string_view method;
    std::optional<std::string_view> path; // undecoded; none or empty is "/"
    std::optional<std::string_view> query; // after '?', undecoded
    std::optional<std::string_view> authorization;
    std::optional<std::string_view> acceptEncoding;
    std::optional<std::string_view> scrapeTimeout;
};

// What a request says, copied out of the server's request so that a worker may read it.
struct IncomingRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> params;
    std::optional<std::string> authorization;
    std::optional<std::string> scrapeTimeout;
    bool gzip = false;
};

IncomingRequest readIncoming(const RequestHead& head);
