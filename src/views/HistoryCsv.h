// The history as CSV (RFC 4180): a header row, comma-separated fields, CRLF line ends, '.' as
// the decimal point, times in ISO 8601 local time with their offset, texts in UTF-8. A row with
// nothing but its time marks a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class SensorHistory;
class PlugLog;

// Receives the file's bytes in order, in pieces.
using CsvSink = std::function<void(std::string_view)>;

// time, sensor (1..8), name, raw text, device value, corrected value, limit l, limit h.
void writeSensorCsv(const SensorHistory& history, const CsvSink& sink);
// time, plug (1..16), name, state ("On" or "Off").
void writePlugCsv(const PlugLog& log, const CsvSink& sink);

// A field, quoted when it holds a comma, a quote, CR or LF (quotes inside doubled).
std::string csvField(std::string_view utf8);
// "2024-03-31T02:59:59.250+01:00" in the process's time zone.
std::string isoLocalTime(int64_t msSinceEpoch);
// The shortest text that reads back as the same double; "INF" and "-INF" as the display shows.
std::string csvNumber(double value);
