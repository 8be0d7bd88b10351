// memmem: the C library's where it has one (glibc), the project's own on Windows.
#pragma once

#include "PlatformMemmem.h" // one a platform, from src/platform/<platform>
