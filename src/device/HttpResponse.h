// Reads one device answer: status line, headers, body. Plain C++ over a BufferedReader.
#pragma once

#include "device/ByteStream.h"

#include <string>
#include <utility>
#include <vector>

inline constexpr size_t kMaxLineLength = 16384;

struct HttpHeaders {
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of the first field of that name, compared case-insensitively; nullptr if none.
    const std::string* find(std::string_view name) const;
    std::vector<const std::string*> findAll(std::string_view name) const;
};

struct HttpResponse {
    int status = -1; // -1 when the status line has no number in its second field
    std::string statusLine;
    HttpHeaders headers;
    std::string body;
    bool keepAlive = false; // false when the connection must be closed after this answer
};

struct ReadTimeouts {
    int readMs; // every wait for bytes of the answer
    int errorBodyMs; // every wait for bytes of the body of a non-2xx answer
};

// Reads the next answer, skipping interim 100 answers. A non-2xx status is returned, not raised,
// so the caller can still honour keep-alive. Raises ConnectionClosedError, ReadTimeoutError,
// HttpProtocolError or SocketError.
HttpResponse readHttpResponse(BufferedReader& in, const ReadTimeouts& timeouts);
