/*
 * Decodes strict UTF-8 one sequence at a time; validUtf8 repeats this to the end, so empty text is
 * valid. Length 0 means failure, and a caller must test for it before advancing, or its loop would
 * stand still.
 */
#include "text/Utf8.h"

Utf8Sequence decodeUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return { lead, 1 };
    size_t extra;
    char32_t cp;
    if ((lead >> 5) == 6)
        extra = 1, cp = lead & 0x1F;
    else if ((lead >> 4) == 14)
        extra = 2, cp = lead & 0x0F;
    else if ((lead >> 3) == 30)
        extra = 3, cp = lead & 0x07;
    else
        return {};
    if (text.size() <= extra)
        return {};
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return {};
        // E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, the euro sign.
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kLeast[] = { 0, 0x80, 0x800, 0x10000 };
    // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
    if (cp < kLeast[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return {};
    return { cp, extra + 1 };
}

bool validUtf8(std::string_view text)
{
    while (!text.empty()) {
        const size_t length = decodeUtf8(text).length;
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}
