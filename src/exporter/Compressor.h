// gzip for the answers, with zlib's state kept per thread: setting up and clearing its 270 KB
// for every answer cost more than compressing a probe's few kilobytes.
#pragma once

#include <string>

// `text` as one gzip member.
std::string gzipCompress(const std::string& text);
