// Windows-1252 is the code page of every text the program keeps: device documents, tag values,
// settings lines and messages. Unicode exists only at the widget boundary.
#pragma once

#include <string>
#include <string_view>

namespace cp1252 {

// Characters Windows-1252 cannot hold become '?'.
std::string fromUtf16(std::u16string_view text);
std::u16string toUtf16(std::string_view bytes);

// Invalid UTF-8 sequences become '?'. Used for the program's own literals, which are UTF-8 source.
std::string fromUtf8(std::string_view text);
std::string toUtf8(std::string_view bytes);

} // namespace cp1252
