// Any document bytes, read as a meter or a gateway, give an exposition that Prometheus's text
// parser takes line by line: the first byte picks the device, the rest is the document.
#include "exporter/ProbeMetrics.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

// Reads the input as a device document, renders the outcome with probeExposition and parses the
// text again, strictly. nameLength, validUtf8 and validValue judge pieces of a line, checkSample
// joins them for one sample, and LLVMFuzzerTestOneInput keeps the families in order with the sets
// typed and helped. A broken rule ends in require, whose abort the fuzzer reports as a crash and
// which, unlike assert, also works with NDEBUG set.
void require(bool ok)
{
    if (!ok)
        std::abort();
}

// Metric names may hold a colon, label names may not. The cast is needed because isalpha is
// undefined for negative char values.
bool isNameStart(char c, bool colonAllowed)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (colonAllowed && c == ':');
}

// The length of the metric or label name at the start of `s`, 0 when there is none.
size_t nameLength(std::string_view s, bool colonAllowed)
{
    if (s.empty() || !isNameStart(s[0], colonAllowed))
        return 0;
    size_t n = 1;
    while (n < s.size()
        && (isNameStart(s[n], colonAllowed) || std::isdigit(static_cast<unsigned char>(s[n]))))
        ++n;
    return n;
}

bool validUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte tell the length: 0xC3 >> 5 is 6, so 2 bytes. A
        // continuation byte in this place, such as 0x80, gets 0 and fails.
        const size_t n = c < 0x80 ? 1
            : (c >> 5) == 6       ? 2
            : (c >> 4) == 14      ? 3
            : (c >> 3) == 30      ? 4
                                  : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

// A value as Go's ParseFloat takes it (the forms the writer may use).
bool validValue(std::string_view v)
{
    if (v == "NaN" || v == "+Inf" || v == "-Inf")
        return true;
    size_t i = 0;
    if (i < v.size() && v[i] == '-')
        ++i;
    size_t digits = 0;
    while (i < v.size() && (std::isdigit(static_cast<unsigned char>(v[i])) || v[i] == '.')) {
        // Points are left out of the count, so a lone point or minus fails below for want of a
        // digit.
        digits += v[i] != '.';
        ++i;
    }
    if (digits == 0)
        return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-'))
            ++i;
        const size_t start = i;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])))
            ++i;
        if (i == start)
            return false;
    }
    // Nothing may follow the number, so a timestamp after the value fails too.
    return i == v.size();
}

// One sample line: name, optional {label="value",...}, a blank, a value. Returns the name.
std::string_view checkSample(std::string_view line, std::set<std::string>& series)
{
    const size_t nameLen = nameLength(line, true);
    require(nameLen > 0);
    const std::string_view name = line.substr(0, nameLen);
    size_t i = nameLen;
    if (i < line.size() && line[i] == '{') {
        ++i;
        std::set<std::string_view> labels;
        while (true) {
            const size_t len = nameLength(line.substr(i), false);
            require(len > 0);
            require(labels.insert(line.substr(i, len)).second);
            i += len;
            require(line.substr(i, 2) == "=\"");
            i += 2;
            const size_t valueStart = i;
            while (i < line.size() && line[i] != '"') {
                // A backslash is taken together with the next character, so an escaped quote does
                // not end the value.
                if (line[i] == '\\') {
                    require(i + 1 < line.size());
                    const char e = line[i + 1];
                    require(e == '\\' || e == '"' || e == 'n');
                    i += 2;
                } else {
                    ++i;
                }
            }
            require(i < line.size());
            require(validUtf8(line.substr(valueStart, i - valueStart)));
            ++i;
            // After a comma the loop demands another label, so a trailing comma before the brace
            // aborts.
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            require(i < line.size() && line[i] == '}');
            ++i;
            break;
        }
    }
    require(i < line.size() && line[i] == ' ');
    require(validValue(line.substr(i + 1)));
    // The key is the name with its labels but not the value, so the same series given twice aborts
    // whatever the two values are.
    require(series.insert(std::string(line.substr(0, i))).second);
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const DeviceKind device = data[0] & 1 ? DeviceKind::Gateway : DeviceKind::Meter;
    std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
    PollOutcome outcome;
    DeviceReading reading = readDevice(device, document);
    outcome.result = PolledDocument { std::move(document), std::move(reading) };
    outcome.durationSeconds = 0.001;
    const std::string text = probeExposition(outcome);

    // The final newline also guarantees that each find in the loop below succeeds.
    require(!text.empty() && text.back() == '\n');
    std::set<std::string> typed, helped, series;
    std::string current; // the family whose samples may follow
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        require(!line.empty());
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            const bool help = line[2] == 'H';
            const std::string_view rest = line.substr(7);
            const size_t len = nameLength(rest, true);
            require(len > 0 && len < rest.size() && rest[len] == ' ');
            const std::string name(rest.substr(0, len));
            // A second HELP or TYPE for a name aborts, and only these lines set current, so a
            // family that has had samples cannot resume after another.
            require((help ? helped : typed).insert(name).second);
            if (!help)
                require(rest.substr(len + 1) == "gauge");
            current = name;
            continue;
        }
        require(line[0] != '#');
        // current is empty until the first header, and a sample's name never is, so a sample ahead
        // of all headers aborts.
        require(checkSample(line, series) == current);
        require(typed.count(current) && helped.count(current));
    }
    return 0;
}
