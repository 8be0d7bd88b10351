/*
 * Writes the sensor history and the plug log as CSV, in pieces, to the caller's sink. Both writers
 * append a header and then their rows to a ChunkedWriter, and flush what is left at the end.
 * Device texts are converted to UTF-8 and quoted where needed; numbers and times go in as they
 * are, since their formats hold no comma, quote or line end.
 */
#include "views/HistoryCsv.h"

#include "text/Win1252.h"
#include "views/LocalTime.h"
#include "views/SensorHistory.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// Pieces of this size keep the sink's calls few without holding a day's file in memory.
constexpr size_t kChunkBytes = 64 * 1024;

// Passes the buffer on only at a row's end or on flush, so these writers' pieces hold whole rows.
// It keeps a reference to the sink, which must outlive it, and its destruction flushes nothing:
// the caller must end with flush().
class ChunkedWriter {
public:
    explicit ChunkedWriter(const CsvSink& sink)
        : sink_(sink)
    {
        // The extra 1024 bytes leave room for the row that crosses the threshold; a longer one
        // just makes the string grow.
        buffer_.reserve(kChunkBytes + 1024);
    }
    ChunkedWriter& operator<<(std::string_view s)
    {
        buffer_.append(s);
        return *this;
    }
    void endRow()
    {
        buffer_.append("\r\n");
        if (buffer_.size() >= kChunkBytes)
            flush();
    }
    void flush()
    {
        if (!buffer_.empty())
            sink_(buffer_);
        buffer_.clear();
    }

private:
    const CsvSink& sink_;
    std::string buffer_;
};

std::string optionalNumber(const std::optional<double>& v)
{
    // A missing value becomes an empty field, which keeps it distinct from 0.
    return v ? csvNumber(*v) : std::string();
}

std::string deviceText(std::string_view bytes)
{
    return csvField(cp1252::toUtf8(bytes));
}

} // namespace

std::string csvField(std::string_view utf8)
{
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(utf8);
    std::string out = "\"";
    for (char c : utf8) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string isoLocalTime(int64_t ms)
{
    int64_t seconds = ms / 1000;
    int64_t millis = ms % 1000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder: -250
    // ms gives 0 s and -250 ms, corrected here to -1 s and 750 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    const LocalTime local = localTimeOf(t);
    const std::tm& tm = local.tm;
    const long offsetMinutes = local.offsetSeconds / 60;
    // The sign is printed on its own, because an offset of -30 minutes has 0 hours and would lose
    // it. -12600 s is -210 minutes, written "-03:30".
    const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
        static_cast<int>(millis), offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return buf;
}

std::string csvNumber(double value)
{
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    char buf[64];
    // to_chars is locale-independent: always '.', never a thousands separator.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and the
    // error code goes unchecked.
    return std::string(buf, result.ptr);
}

void writeSensorCsv(const SensorHistory& history, const CsvSink& sink)
{
    ChunkedWriter out(sink);
    out << "time,sensor,name,raw text,device value,corrected value,limit l,limit h";
    out.endRow();
    for (size_t i = 0; i < history.size(); ++i) {
        const std::string time = isoLocalTime(history.timeAt(i));
        if (history.isGap(i)) {
            // Seven commas after the time make the header's eight fields.
            out << time << ",,,,,,,";
            out.endRow();
            continue;
        }
        for (int s = 0; s < kHistorySensors; ++s) {
            const SensorSample sample = history.sample(i, s);
            out << time << "," << std::to_string(s + 1) << "," << deviceText(sample.name) << ","
                << deviceText(sample.rawText) << "," << optionalNumber(sample.device) << ","
                << optionalNumber(sample.corrected) << "," << optionalNumber(sample.l) << ","
                << optionalNumber(sample.h);
            out.endRow();
        }
    }
    out.flush();
}

void writePlugCsv(const PlugLog& log, const CsvSink& sink)
{
    ChunkedWriter out(sink);
    out << "time,plug,name,state";
    out.endRow();
    for (const PlugChange& c : log.changes()) {
        out << isoLocalTime(c.timeMs);
        // A negative plug number marks a gap: the time and three empty fields.
        if (c.plug < 0)
            out << ",,,";
        else
            out << "," << std::to_string(c.plug + 1) << "," << deviceText(c.name) << ","
                << (c.on ? "On" : "Off");
        out.endRow();
    }
    out.flush();
}
