/*
 * Builds the text of the simulated devices' documents and the HTTP bytes that carry them, without
 * touching a socket. A document is computed afresh from the elapsed seconds, the wall clock and
 * the device index, with nothing kept between calls, so the same arguments give the same curves.
 * Overrides parsed from the control text edit a finished document, and this has to happen before
 * answer() wraps it, because the Content-Length is taken from the body at that point. The fault
 * table drives name parsing, the usage list and the choice of answer alike. Delays, resets and
 * endless repeats are only described in the returned Answer, for the caller to carry out.
 */
#include "Simulator.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <numbers>

namespace sim {

namespace {

std::string number(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The value goes in unescaped, so callers must pass text that is already valid between tags.
std::string tag(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// Date and time are in the process's local time zone, day first, each well within its 16 bytes.
void appendClock(std::string& doc, long now)
{
    std::time_t t = now;
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%d.%m.%Y", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    doc += tag("date", date) + tag("time", time);
}

// The HTTP/1.0 form carries no length, so the client learns the body's end only from the
// connection closing; whoever asks for it must also set close in the Answer.
std::string ok(const std::string& body, bool http10 = false)
{
    if (http10)
        return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The line serves as both status line and page text. Extra headers are pasted in front of
// Content-Type, so each must bring its own CR LF.
std::string status(const std::string& line, const std::string& headers = "")
{
    const std::string body = "<html><body>" + line + "</body></html>";
    return "HTTP/1.1 " + line + "\r\n" + headers + "Content-Type: text/html\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A number in [0, 1) that depends only on the device's index and a salt: the same device moves
// the same way in every run.
double unitHash(int index, int salt)
{
    // Multiplying, then folding the high bits down, keeps neighbouring indexes and salts from
    // giving neighbouring results. Unsigned overflow wraps, which the mixing relies on.
    uint64_t x = static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(salt);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // Dropping 11 bits leaves 53, as many as a double holds exactly; dividing by 2^53 then can't
    // round up to 1.
    return static_cast<double>(x >> 11) / 9007199254740992.0;
}

} // namespace

std::string rfDocument(double seconds, long now, int index)
{
    static const char* const kNames[16] = { "Floor lamp", "Desk lamp", "Coffee maker", "Heater",
        "Aquarium pump", "Garden lights", "Fan", "Radio", "Printer", "Router backup", "Kettle",
        "Christmas tree", "Dehumidifier", "Garage door", "Monitor", "Spare" };
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<response>\r\n";
    const long tick = static_cast<long>(seconds);
    for (int i = 0; i < 16; ++i) {
        // Every third plug is on, shifted by the index: device 0 has plugs 0, 3, 6 and so on,
        // device 1 has 2, 5, 8 and so on.
        bool on = (i + index) % 3 == 0;
        if (i == 5) // the garden lights toggle every five seconds
            on = ((tick + index) / 5) % 2 == 0;
        // For index 0 the kettle is on during seconds 0 to 59, off from 60 to 179, then on again;
        // each further index is a minute ahead.
        if (i == 10) // the kettle runs one minute in three
            on = (tick / 60 + index) % 3 == 0;
        doc += tag("n" + std::to_string(i), kNames[i])
            + tag("t" + std::to_string(i), on ? "1" : "0") + "\r\n";
    }
    appendClock(doc, now);
    doc += tag("fw", "1.04") + "\r\n</response>\r\n";
    return doc;
}

std::string meterDocument(double seconds, long now, int index)
{
    struct Sensor {
        const char* name;
        const char* type;
        double base, swing, period; // value = base + swing * sin(2 pi t / period)
        int decimals;
        double low, high;
    };
    // The loop below and the array size both say 8, so a new sensor means changing both.
    static const Sensor kSensors[8] = {
        { "Living room", "T", 21.5, 1.2, 300, 1, 18, 24 },
        { "Outside", "T", 3.0, 4.0, 900, 1, -10, 30 },
        { "Humidity", "H", 48, 6, 420, 0, 30, 65 },
        { "Server rack", "T", 31.0, 2.5, 120, 1, 10, 35 },
        { "Power", "P", 420, 260, 60, 0, 0, 2500 },
        { "Freezer", "T", -18.5, 0.8, 200, 1, -25, -15 },
        { "Pressure", "B", 1013, 4, 1800, 1, 980, 1040 },
        { "Water tank", "L", 72, 10, 3600, 0, 20, 95 },
    };
    // Now and then a curve leaves its band for half a minute, above it for the even sensors and
    // below for the odd ones: the first at 30 s, 50 s, ... after the start, then every 4 to 11
    // minutes, so that the trend window has something to show and to notify.
    // Another device's curve: shifted in phase, level and period, its excursions at other times.
    struct Variation {
        double phase = 0, level = 0, periodScale = 1, firstShift = 0;
    };
    // Index 0 keeps the neutral defaults and so the plain curves of the table. Other devices draw
    // four numbers per sensor, and the salts 4i to 4i+3 never overlap between sensors. The level
    // moves by at most half a swing, a bound the excursion's reach counts on.
    const auto variationOf = [index](const Sensor& s, int i) {
        Variation d;
        if (index == 0)
            return d;
        d.phase = 2 * std::numbers::pi * unitHash(index, 4 * i);
        d.level = s.swing * (unitHash(index, 4 * i + 1) - 0.5);
        d.periodScale = 0.75 + 0.5 * unitHash(index, 4 * i + 2);
        d.firstShift = (240 + 60 * i) * unitHash(index, 4 * i + 3);
        return d;
    };
    const auto valueAt = [](const Sensor& s, const Variation& d, int i, double t) {
        double v = s.base + d.level
            + s.swing
                * std::sin(2 * std::numbers::pi * t / (s.period * d.periodScale) + i + d.phase);
        const double every = 240 + 60 * i, lasting = 30, first = 30 + 20 * i + d.firstShift;
        // Before the first excursion fmod gives a negative remainder, which would pass the "into <
        // lasting" test; hence the separate check of t against first.
        const double into = std::fmod(t - first, every);
        if (t >= first && into < lasting) {
            const double limit = i % 2 == 0 ? s.high : s.low;
            // The reach must clear the limit even when the wave is at its far side and the level
            // is shifted the wrong way: 1.5 swings make up for both. For the living room it is 2.5
            // * 1.15 + 1.5 * 1.2 = 4.675, so the peak is at least 21.5 - 1.2 - 0.6 + 4.675 =
            // 24.375, above the limit of 24.
            const double reach = (limit - s.base) * 1.15 + (i % 2 == 0 ? 1.5 : -1.5) * s.swing;
            // Half a sine wave is zero at both ends, so the curve leaves and rejoins its normal
            // course without a jump.
            v += reach * std::sin(std::numbers::pi * into / lasting);
        }
        return v;
    };
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<response>\r\n";
    for (int i = 0; i < 8; ++i) {
        const Sensor& s = kSensors[i];
        const Variation d = variationOf(s, i);
        const std::string n = std::to_string(i);
        const double v = valueAt(s, d, i, seconds);
        // Min and max follow the values seen since start: the curve's extremes reached so far.
        const double period = s.period * d.periodScale;
        // Starting from the current value keeps it within the printed min and max, and at second
        // 0, when the loop doesn't run, all three are equal.
        double lo = v, hi = v;
        // Sampling stops after one period at the latest, so a document costs about 64 samples a
        // sensor however long the simulator has run.
        for (double t = 0; t < seconds && t < period; t += period / 64) {
            const double w = valueAt(s, d, i, t);
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
        doc += tag("n" + n, s.name) + tag("t" + n, number(v, s.decimals))
            + tag("min" + n, number(lo, s.decimals)) + tag("max" + n, number(hi, s.decimals))
            + tag("l" + n, number(s.low, 0)) + tag("h" + n, number(s.high, 0))
            + tag("s" + n, s.type) + "\r\n";
    }
    appendClock(doc, now);
    doc += tag("fw", "2.31") + "\r\n</response>\r\n";
    return doc;
}

namespace {

// The answer is a plain function pointer, so a row's lambda can't capture anything; all it needs
// must come from the request and the document.
struct FaultRow {
    const char* name; // as the command line takes it
    Fault fault;
    Answer (*answer)(const std::string& request, const std::string& document);
};

// The size line is in hexadecimal: 300 bytes are announced as "12c". Empty input would produce the
// zero-size chunk that ends a chunked body.
std::string chunk(const std::string& bytes)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// Every fault, its name and its answer to a GET of /xml: a new fault is one row.
constexpr FaultRow kFaults[] = {
    { "none", Fault::None,
        [](const std::string&, const std::string& doc) { return Answer { ok(doc) }; } },
    { "404", Fault::NotFound,
        [](const std::string&, const std::string&) { return Answer { status("404 Not Found") }; } },
    { "redirect", Fault::Redirect,
        [](const std::string&, const std::string&) {
            return Answer { status("302 Found", "Location: /login.html\r\n") };
        } },
    { "auth", Fault::Auth,
        [](const std::string& request, const std::string& doc) {
            // The whole header line must match exactly, line breaks included; a different spelling
            // or spacing of the header name gets the 401 as well.
            if (request.find("\r\nAuthorization: Basic Og==\r\n") != std::string::npos)
                return Answer { ok(doc) };
            return Answer { status(
                "401 Unauthorized", "WWW-Authenticate: Basic realm=\"device\"\r\n") };
        } },
    { "slow", Fault::Slow,
        [](const std::string&, const std::string& doc) {
            return Answer { .bytes = ok(doc), .delayMs = 3000 };
        } },
    { "silent", Fault::Silent,
        [](const std::string&, const std::string&) { return Answer { .silent = true }; } },
    { "reset", Fault::Reset,
        [](const std::string&, const std::string&) { return Answer { .reset = true }; } },
    { "http10", Fault::Http10,
        [](const std::string&, const std::string& doc) {
            return Answer { .bytes = ok(doc, true), .close = true };
        } },
    { "badchunk", Fault::BadChunk,
        [](const std::string&, const std::string& doc) {
            // "xyz" stands where a hexadecimal chunk size belongs, so the body can't be decoded
            // although the document follows intact.
            return Answer { .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n"
                    + doc + "\r\n0\r\n\r\n",
                .close = true };
        } },
    { "drip", Fault::Drip,
        [](const std::string&, const std::string& doc) {
            // At a byte a second an answer of 1200 bytes takes about 20 minutes, yet the client
            // never waits long for the next byte.
            return Answer { .bytes = ok(doc), .byteDelayMs = 1000 };
        } },
    { "endless", Fault::Endless,
        [](const std::string&, const std::string& doc) {
            // Without a length the body ends only at the close, which never comes; the client has
            // a complete document early and then gets further copies.
            return Answer { .bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + doc,
                .close = true,
                .repeatForever = doc };
        } },
    { "endless-chunked", Fault::EndlessChunked,
        [](const std::string&, const std::string& doc) {
            // Each repeat is a well-formed chunk; what is withheld is the zero-size one that would
            // end the body.
            return Answer { .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                .close = true,
                .repeatForever = chunk(doc) };
        } },
    { "headers-forever", Fault::HeadersForever,
        [](const std::string&, const std::string&) {
            // The blank line that ends the headers is never sent, so the client doesn't reach a
            // body.
            return Answer { .bytes = "HTTP/1.1 200 OK\r\n",
                .close = true,
                .repeatForever = "X-Filler: " + std::string(200, 'f') + "\r\n" };
        } },
    { "continue-forever", Fault::ContinueForever,
        [](const std::string&, const std::string&) {
            // A 100 is only an interim answer, so a client that follows HTTP goes on waiting for
            // the final one.
            return Answer { .close = true, .repeatForever = "HTTP/1.1 100 Continue\r\n\r\n" };
        } },
    { "crlf-after-body", Fault::CrlfAfterBody,
        [](const std::string&, const std::string& doc) { return Answer { ok(doc) + "\r\n" }; } },
    // Never asked: a black hole accepts no connection.
    { "blackhole", Fault::Blackhole,
        [](const std::string&, const std::string& doc) { return Answer { ok(doc) }; } },
};

} // namespace

std::optional<Fault> parseFault(const std::string& name)
{
    for (const FaultRow& row : kFaults) {
        if (name == row.name)
            return row.fault;
    }
    return std::nullopt;
}

std::string faultNames()
{
    std::string names;
    for (const FaultRow& row : kFaults)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

// Overrides apply in order, each to the result of the one before, so the last one for a tag wins.
// Only the tag's first occurrence is changed.
std::string withOverrides(std::string doc, const std::vector<TagOverride>& overrides)
{
    for (const TagOverride& o : overrides) {
        const std::string open = "<" + o.tag + ">", close = "</" + o.tag + ">";
        const size_t at = doc.find(open);
        const size_t end = at == std::string::npos ? at : doc.find(close, at + open.size());
        if (at != std::string::npos && end != std::string::npos) {
            // With "<t0>21.5</t0>" at position 0 and the text "25", the 4 characters from position
            // 4 are replaced, giving "<t0>25</t0>". An empty text still leaves the tag in place;
            // only a missing one removes it.
            if (o.text)
                doc.replace(at + open.size(), end - at - open.size(), *o.text);
            else
                doc.erase(at, end + close.size() - at);
        } else if (o.text) {
            // A new tag goes inside the closing response element, or at the very end if there is
            // none. Removing a tag that isn't there does nothing.
            const size_t tail = doc.rfind("</response>");
            doc.insert(
                tail == std::string::npos ? doc.size() : tail, open + *o.text + close + "\r\n");
        }
    }
    return doc;
}

DeviceControl controlFor(const std::string& text, const std::string& label, int index)
{
    DeviceControl c;
    // The space after the index keeps device 1 from also taking the lines of device 12.
    const std::string prefix = label + " " + std::to_string(index) + " ";
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string line = text.substr(from, to - from);
        // For a last line without a newline this lands past the end of the text, which ends the
        // loop.
        from = to + 1;
        // A file with CR LF line ends would otherwise leave the CR in the tag's text and keep
        // "silent" from matching.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string what = line.substr(prefix.size());
        // The first '=' splits the line, so the text may hold more of them. The leading '-' is
        // tested earlier, so "-a=b" asks to remove a tag named "a=b". A lone "-" or a line
        // starting with '=' is passed over.
        const size_t eq = what.find('=');
        if (what == "silent")
            c.silent = true;
        else if (what.size() > 1 && what[0] == '-')
            c.overrides.push_back({ what.substr(1), std::nullopt });
        else if (eq != std::string::npos && eq > 0)
            c.overrides.push_back({ what.substr(0, eq), what.substr(eq + 1) });
    }
    return c;
}

// The path is checked before the fault, so a request for anything but /xml gets a plain 404 even
// from a silent or endless device.
Answer answer(const std::string& request, const std::string& document, Fault fault)
{
    const std::string line = request.substr(0, request.find("\r\n"));
    // The space after /xml is part of the match: "/xml?x=1" and "/xmlfile" are refused, as is
    // another method.
    if (line.rfind("GET /xml ", 0) != 0)
        return { status("404 Not Found") };
    for (const FaultRow& row : kFaults) {
        if (row.fault == fault)
            return row.answer(request, document);
    }
    // Reached only by a fault without a row in the table, which then behaves like a healthy
    // device.
    return { ok(document) };
}

} // namespace sim
