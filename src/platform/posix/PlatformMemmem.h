// memmem comes with the C library (glibc declares it in <cstring>).
#pragma once

#include <cstring>
