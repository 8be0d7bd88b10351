// What the tests ask of the system beyond files and sockets, in the form each platform has it.
#pragma once

#include <vector>

// True for root, whom read-only files and folders do not stop (never on Windows).
bool runningAsRoot();
// Whether files carry POSIX permission bits (group, others); Windows has only read-only.
bool filesHavePosixModes();
// Sets or (null) removes a variable of this process's environment.
void setEnvironment(const char* name, const char* value);
// Reads TZ again.
void resetTimeZone();
// The C library's names for "C", a locale with a decimal comma and, where its locales can have
// one (not Windows' single-byte code pages), one with a decimal point of two bytes.
std::vector<const char*> testCLocales();
// Whether TZ may hold the rules of summer time (POSIX); Windows' C runtime reads only the offsets.
bool timeZoneRulesFromTz();
// Whether making a symbolic link needs no privilege (not so on Windows).
bool symlinksForEveryone();
