/*
 * Checks how recorded polls become CSV text: the quoting of fields, local times with their offset,
 * whole rows, and numbers that must read back unchanged. The row tests fill a history or plug log,
 * let the writer push its pieces into collect, and compare the joined text with literals. Times
 * depend on the process-wide time zone, so a test that writes them holds a TimeZone object until
 * the text is made.
 */
#include "views/HistoryCsv.h"

#include "support/TestPlatform.h"
#include "views/SensorHistory.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// The process's time zone for one test, put back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // The old value is copied before TZ is set, since the text getenv points to may be
        // overwritten by a change to the environment.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setEnvironment("TZ", tz);
        resetTimeZone();
    }
    ~TimeZone()
    {
        setEnvironment("TZ", old_ ? old_->c_str() : nullptr);
        resetTimeZone();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text; the destructor
    // then passes null.
    std::optional<std::string> old_;
};

std::string collect(const std::function<void(const CsvSink&)>& write)
{
    std::string out;
    write([&](std::string_view piece) { out.append(piece); });
    return out;
}

} // namespace

TEST(HistoryCsvTest, QuotesFieldsAsRfc4180Says)
{
    // A comma, a quote or a line break brings on the enclosing quotes, a blank does not. Quotes
    // inside are doubled, so a lone quote becomes four characters: two that enclose and two for
    // itself.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "Living room", "Living room" },
        { "", "" },
        { "Kitchen, north", "\"Kitchen, north\"" },
        { "the \"big\" tank", "\"the \"\"big\"\" tank\"" },
        { "two\r\nlines", "\"two\r\nlines\"" },
        { "\"", "\"\"\"\"" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

TEST(HistoryCsvTest, WritesLocalTimeWithItsOffset)
{
    // TZ counts hours west of UTC as positive, so IST-5:30 comes out as +05:30. A time before 1970
    // rounds down to its second: -1 ms is 23:59:59 and .999 of the day before.
    struct Case {
        const char* tz;
        int64_t ms;
        const char* text;
        bool rulesInTz = false; // Windows' C runtime takes only the offsets from TZ
    } cases[] = {
        { "UTC0", 0, "1970-01-01T00:00:00.000+00:00" },
        { "UTC0", -1, "1969-12-31T23:59:59.999+00:00" },
        // Central European time around the spring change, 2024-03-31 01:00 UTC.
        { "CET-1CEST,M3.5.0,M10.5.0/3", 1711846799'250, "2024-03-31T01:59:59.250+01:00", true },
        { "CET-1CEST,M3.5.0,M10.5.0/3", 1711846800'000, "2024-03-31T03:00:00.000+02:00", true },
        { "EST5", 1711846800'000, "2024-03-30T20:00:00.000-05:00" },
        { "IST-5:30", 0, "1970-01-01T05:30:00.000+05:30" },
    };
    for (const Case& c : cases) {
        if (c.rulesInTz && !timeZoneRulesFromTz())
            continue;
        TimeZone zone(c.tz);
        EXPECT_EQ(isoLocalTime(c.ms), c.text) << c.tz << " " << c.ms;
    }
}

TEST(HistoryCsvTest, AnExportWritesItsRowsInTheLocalTimeWithTheZonesOffset)
{
    SensorPollInput rows;
    for (int s = 0; s < kHistorySensors; ++s)
        rows[s] = { "S", "1", "", "", 0.0L };
    struct Case {
        const char* tz;
        const char* row;
    } cases[] = {
        // 2024-01-15 12:00 UTC, west and east of it, a half hour too.
        { "EST5", "\r\n2024-01-15T07:00:00.000-05:00,1,S,1,1,1,,\r\n" },
        { "IST-5:30", "\r\n2024-01-15T17:30:00.000+05:30,1,S,1,1,1,,\r\n" },
    };
    for (const Case& c : cases) {
        TimeZone zone(c.tz);
        SensorHistory h;
        h.recordPoll(1705320000'000, rows);
        const std::string csv = collect([&](const CsvSink& sink) { writeSensorCsv(h, sink); });
        // The line breaks at both ends of the row make this match a full line, not a part of one.
        EXPECT_NE(csv.find(c.row), std::string::npos) << c.tz << "\n" << csv;
    }
}

TEST(HistoryCsvTest, SensorRowsDecodeNamesAndUseThePoint)
{
    TimeZone zone("UTC0");
    SensorHistory h;
    SensorPollInput rows;
    // Windows-1252: 0xFC is u-umlaut, 0x80 the euro sign; a comma and quotes in the name.
    const std::string name = "K\xfchl, \"Fach\" \x80";
    for (int s = 0; s < kHistorySensors; ++s)
        rows[s] = { "S", "1", "", "", 0.0L };
    // The corrected value is the device value plus the correction, -3.25 + 1.5 = -1.75. The limit
    // abc gives an empty field, not 0.
    rows[0] = { name, "-3.25", "10", "abc", 1.5L };
    // 1E400 is past a double's range: the raw text is written as it came, while device and
    // corrected value stay empty.
    rows[1] = { "Meter", "1E400", "0.1", "1E3", std::nullopt };
    h.recordPoll(1000, rows);
    // A gap has a time but no sensor, so its row is the time and seven empty fields.
    h.recordGap(2000);
    const std::string csv = collect([&](const CsvSink& sink) { writeSensorCsv(h, sink); });
    const std::string expected
        = "time,sensor,name,raw text,device value,corrected value,limit l,limit h\r\n"
          "1970-01-01T00:00:01.000+00:00,1,\"K\xc3\xbchl, \"\"Fach\"\" \xe2\x82\xac\",-3.25,-3.25,"
          "-1.75,10,\r\n"
          "1970-01-01T00:00:01.000+00:00,2,Meter,1E400,,,0.1,1000\r\n";
    EXPECT_TRUE(csv.starts_with(expected)) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n1970-01-01T00:00:02.000+00:00,,,,,,,\r\n")) << csv;
}

TEST(HistoryCsvTest, PlugRowsNameTheStateAndTheGaps)
{
    TimeZone zone("UTC0");
    PlugLog log;
    std::array<std::string, kHistoryPlugs> names, states;
    states.fill("Off");
    names[0] = "Lamp \"A\"";
    log.recordPoll(0, names, states);
    states[0] = "On";
    log.recordPoll(1000, names, states);
    log.recordGap(2000);
    const std::string csv = collect([&](const CsvSink& sink) { writePlugCsv(log, sink); });
    EXPECT_TRUE(csv.starts_with(
        "time,plug,name,state\r\n1970-01-01T00:00:00.000+00:00,1,\"Lamp \"\"A\"\"\",Off\r\n"))
        << csv;
    EXPECT_NE(csv.find("\r\n1970-01-01T00:00:01.000+00:00,1,\"Lamp \"\"A\"\"\",On\r\n"),
        std::string::npos);
    EXPECT_TRUE(csv.ends_with("\r\n1970-01-01T00:00:02.000+00:00,,,\r\n")) << csv;
}

TEST(HistoryCsvTest, NumbersReadBackExactly)
{
    // Compared for equality, not nearness, so csvNumber must write enough digits for each of them,
    // down to the smallest denormal, 5e-324.
    for (double v : { 0.1, 21.5, -3.25, 1e-5, 123456.78, 1e300, 5e-324 }) {
        const std::string s = csvNumber(v);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
        EXPECT_EQ(s.find(','), std::string::npos);
    }
    EXPECT_EQ(csvNumber(HUGE_VAL), "INF");
    EXPECT_EQ(csvNumber(-HUGE_VAL), "-INF");
}
