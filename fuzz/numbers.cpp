// Both number readers with '.' and ',' and the format of what they read: nothing but their own
// errors, and every formatted number short and read back by the device reader.
#include "views/Numbers.h"

#include "text/Errors.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void checkFormat(long double x, char separator)
{
    const std::string s = formatDisplayNumber(x, separator);
    if (s.empty() || s.size() > 24)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (char sep : { '.', ',' }) {
        try {
            checkFormat(readDeviceNumber(text), sep);
        } catch (const OverflowError&) {
        }
        try {
            checkFormat(readUserNumber(text, sep), sep);
        } catch (const ConvertError&) {
        }
    }
    if (size >= sizeof(long double)) {
        long double x;
        std::memcpy(&x, data, sizeof x);
        checkFormat(x, '.');
        // What the format writes with '.' is a number the device reader takes whole.
        if (std::isfinite(x) && std::fabs(x) <= 1e300L) {
            const std::string s = formatDisplayNumber(x, '.');
            const double back = readDeviceNumber(s);
            if (std::fabs(x) > 1e-300L
                && std::fabs((back - static_cast<double>(x)) / static_cast<double>(x)) > 1e-6)
                std::abort();
        }
    }
    return 0;
}
