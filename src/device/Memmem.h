// memmem: the C library's where it has one (glibc), the project's own on Windows.
#pragma once

#include <cstring>

#if defined(_WIN32)
extern "C" void* memmem(
    const void* haystack, size_t haystackSize, const void* needle, size_t needleSize);
#endif
