// Windows' C runtime has no memmem: the project's own (MemmemWindows.cpp).
#pragma once

#include <cstring>

extern "C" void* memmem(
    const void* haystack, size_t haystackSize, const void* needle, size_t needleSize);
