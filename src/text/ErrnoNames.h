// The errno names that only some C libraries have (glibc's, not Windows'), for Errors.cpp.
#pragma once

#include <utility>
#include <vector>

// The Windows socket number of each such errno.
std::vector<std::pair<int, int>> platformErrnoNumbers();
// EDQUOT where it exists.
bool isQuotaErrno(int err);
