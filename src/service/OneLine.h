// A text that comes from outside (a device's message, a key of a file) made safe for one log line.
#pragma once

#include <string>
#include <string_view>

// Every run of line breaks (CR, LF, CRLF) becomes one blank.
std::string oneLine(std::string_view text);
