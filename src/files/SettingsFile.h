// The settings file: 34 lines identified by position, Windows-1252 bytes, CR LF on save.
#pragma once

#include "files/FileSystem.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kSettingsFileName = "Quorix4600Monitor.ini";
inline constexpr int kSettingsLineCount = 34;
inline constexpr const char* kTemporarySuffix = ".tmp";

// Splits bytes into lines as the loader reads them, fed in pieces of any size: a line ends at LF
// or CR LF, any other CR is dropped, Ctrl-Z at a line's start ends the file and inside a line
// ends its value, and a last line without terminator counts.
class SettingsLineSplitter {
public:
    using Sink = std::function<void(std::string line)>;
    explicit SettingsLineSplitter(Sink sink)
        : sink_(std::move(sink))
    {
    }
    void feed(std::string_view bytes);
    void finish();
    bool ended() const { return ended_; }

private:
    Sink sink_;
    std::string line_;
    bool lineStarted_ = false;
    bool skippingRest_ = false;
    bool ended_ = false;
};

std::vector<std::string> splitSettingsLines(std::string_view bytes);

// Calls apply(n, value) for every line n = 1, 2, ... of the file at `path`, lines past 34
// included. Returns false when no regular file of that name exists. Raises InOutError; the lines
// applied before the failure stay applied.
bool loadSettingsFile(const std::string& path,
    const std::function<void(int n, const std::string& value)>& apply,
    FileSystem& fs = FileSystem::system());

// Writes the lines, each followed by CR LF, to a temporary file beside `path` (beside the file a
// symlink at `path` points to) and renames it over that file once everything is written and
// flushed. Raises InOutError and leaves an existing file untouched when any step fails; an
// existing file that is not writable fails with code 5. Where no temporary file can be made
// (a read-only folder), an existing writable file is written in place.
void saveSettingsFile(const std::string& path, const std::vector<std::string>& lines,
    FileSystem& fs = FileSystem::system());
