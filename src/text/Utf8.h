// UTF-8 as the headless programs read it from files and JSON: strictly, so that a text they
// pass on (to a broker, a hub, a log) is always valid.
#pragma once

#include <cstddef>
#include <string_view>

struct Utf8Sequence {
    char32_t codePoint = 0;
    size_t length = 0; // 0: not a valid sequence
};

// The sequence at the start of text. Invalid: empty, a stray continuation byte, a truncated or
// overlong sequence, a surrogate, or past U+10FFFF.
Utf8Sequence decodeUtf8(std::string_view text);
bool validUtf8(std::string_view text);
