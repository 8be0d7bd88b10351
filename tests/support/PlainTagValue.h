// The tag look-up as its rule reads: two searches from the start of the document. The reference
// that GetTagValue is tested, fuzzed and measured against.
#pragma once

#include <string>

inline std::string plainTagValue(const std::string& doc, const std::string& tag)
{
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t p = doc.find(open), q = doc.find(close);
    if (p == std::string::npos || q == std::string::npos)
        return {};
    const size_t start = p + open.size();
    return q <= start ? std::string() : doc.substr(start, q - start);
}
