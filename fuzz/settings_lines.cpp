// The settings line splitter on arbitrary bytes: fed whole and in pieces it gives the same lines,
// none holding a terminator, and never more lines than line feeds plus one.
#include "files/SettingsFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = splitSettingsLines(bytes);
    std::vector<std::string> pieces;
    SettingsLineSplitter splitter([&](std::string line) { pieces.push_back(std::move(line)); });
    const size_t step = size ? 1 + data[0] % 7 : 1;
    for (size_t i = 0; i < size; i += step)
        splitter.feed(bytes.substr(i, step));
    splitter.finish();
    if (pieces != whole)
        std::abort();
    if (whole.size() > static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1)
        std::abort();
    for (const auto& line : whole) {
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
    }
    return 0;
}
