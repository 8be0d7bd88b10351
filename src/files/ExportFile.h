// A file written whole or not at all, for the exports.
#pragma once

#include "files/FileSystem.h"

#include <functional>
#include <string>
#include <string_view>

// Writes what `produce` hands its sink into "<path>.part" and renames that over `path` once it
// is complete and flushed to disk; where `path` is a symlink, the file it points to is replaced
// so, beside itself, and the link stays. On any failure the part file is removed, `path` is left
// as it was, and InOutError (with the system's message) goes on to the caller; an exception
// from `produce` goes on the same way.
void writeFileWhole(const std::string& path,
    const std::function<void(const std::function<void(std::string_view)>& sink)>& produce,
    FileSystem& fs = FileSystem::system());
