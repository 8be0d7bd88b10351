/*
 * Converts between Windows-1252 and UTF-8 or UTF-16, using decodeByte and encodeCodePoint for
 * single characters. Decoding loses nothing; encoding puts '?' for what the code page lacks.
 */
#include "text/Win1252.h"

#include "text/Utf8.h"

#include <array>

namespace cp1252 {
namespace {

// 0x80..0x9F. The five bytes Windows leaves undefined map to the C1 control of the same
// value, as the system's own conversion does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021, //
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F, //
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014, //
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// Outside 0x80..0x9F a byte equals its code point.
char16_t decodeByte(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHighControls[b - 0x80];
    return b;
}

char encodeCodePoint(char32_t cp)
{
    // 0x80..0x9F must go through the table: U+20AC is found at index 0 and gives 0x80, while
    // U+0080 is not in it and gives '?'.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == cp)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Three bytes suffice for 16 bits, and decodeByte yields no surrogates. "ü", 0xFC, becomes C3 BC.
void appendUtf8(std::string& out, char16_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string fromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        // A surrogate pair is one character outside the code page: one '?'.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF)
            ++i;
        // After a pair, u still holds the high half, so the pair gives one '?'; a lone surrogate
        // does too.
        out += (u >= 0xD800 && u <= 0xDFFF) ? '?' : encodeCodePoint(u);
    }
    return out;
}

std::u16string toUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    // As plain char, bytes from 0x80 up could be negative and miss the table.
    for (unsigned char b : bytes)
        out += decodeByte(b);
    return out;
}

std::string fromUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = decodeUtf8(text);
        if (sequence.length == 0) {
            out += '?';
            text.remove_prefix(1);
            continue;
        }
        out += encodeCodePoint(sequence.codePoint);
        text.remove_prefix(sequence.length);
    }
    return out;
}

std::string toUtf8(std::string_view bytes)
{
    std::string out;
    // Only an estimate: a byte can need three, and the string grows if necessary.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes)
        appendUtf8(out, decodeByte(b));
    return out;
}

} // namespace cp1252
