/*
 * Searches with string_view's find, so an empty needle matches at the start. The const_cast is
 * needed because memmem returns a non-const pointer.
 */
#include "device/Memmem.h"

#include <string_view>

extern "C" void* memmem(
    const void* haystack, size_t haystackSize, const void* needle, size_t needleSize)
{
    const std::string_view hay(static_cast<const char*>(haystack), haystackSize);
    const std::string_view want(static_cast<const char*>(needle), needleSize);
    const size_t at = hay.find(want);
    return at == std::string_view::npos ? nullptr : const_cast<char*>(hay.data() + at);
}
