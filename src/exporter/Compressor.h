// gzip for the answers, with zlib's state kept per thread: setting up and clearing its 270 KB
// for every answer cost more than compressing a probe's few kilobytes.
#pragma once

#include <optional>
#include <string>

// `text` as one gzip member; nullopt when zlib could not make one.
std::optional<std::string> gzipCompress(const std::string& text);
