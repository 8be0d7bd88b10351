/*
 * Compares and trims text byte by byte without allocating; trimBlanks returns a view into the
 * caller's text.
 */
#include "text/Ascii.h"

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // HTTP grammar is ASCII: fold letters without regard to the locale.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        // 'K' (75) folds to 'k' (107); bytes outside A to Z, umlauts included, must match exactly.
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}
