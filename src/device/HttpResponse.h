// Reads one device answer: status line, headers, body. Plain C++ over a BufferedReader.
#pragma once

#include "device/ByteStream.h"

#include <string>
#include <utility>
#include <vector>

inline constexpr size_t kMaxLineLength = 16384;
// What one answer may make the program hold: its status line, interim answers, headers and
// trailers together, and its body.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

struct HttpHeaders {
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of the first field of that name, compared case-insensitively; nullptr if none.
    const std::string* find(std::string_view name) const;
    std::vector<const std::string*> findAll(std::string_view name) const;
};

struct HttpResponse {
    int status = -1; // -1 when the first field after the version is not a number
    std::string statusLine;
    HttpHeaders headers;
    std::string body;
    bool keepAlive = false; // false when the connection must be closed after this answer
};

struct ReadLimits {
    Deadline deadline = Deadline::never(); // every wait for bytes of the answer
    int errorBodyMs = -1; // each wait for bytes of the body of a non-2xx answer, within it
};

// Reads the next answer, skipping empty lines before it and interim 100 answers. A non-2xx
// status is returned, not raised, so the caller can still honour keep-alive. Raises
// ConnectionClosedError, ReadTimeoutError, HttpProtocolError or SocketError.
HttpResponse readHttpResponse(BufferedReader& in, const ReadLimits& limits);
