// Comparisons for protocol and address texts, which are ASCII whatever the locale is.
#pragma once

#include <string_view>

bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Without leading and trailing blanks and tabs.
std::string_view trimBlanks(std::string_view s);
