// What the tests ask of the system beyond files and sockets, in the form each platform has it.
#pragma once

// True for root, whom read-only files and folders do not stop (never on Windows).
bool runningAsRoot();
// Whether files carry POSIX permission bits (group, others); Windows has only read-only.
bool filesHavePosixModes();
// Sets or (null) removes a variable of this process's environment.
void setEnvironment(const char* name, const char* value);
// Reads TZ again.
void resetTimeZone();
