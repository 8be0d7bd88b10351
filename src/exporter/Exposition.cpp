/*
 * Builds exposition text in one string, in the order of the calls. A caller opens with family()
 * and adds its samples after it; nothing here checks that order. sample() formats a double,
 * sampleText() takes the value as given, and both share the step that writes name and labels. The
 * two free functions apply the same escaping and number rules to a fresh string.
 */
#include "exporter/Exposition.h"

#include <charconv>
#include <cmath>

namespace {

void appendEscaped(std::string& out, std::string_view utf8)
{
    // Runs without a byte to escape go in one append: label values rarely hold one.
    size_t from = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '\\' && c != '"' && c != '\n')
            continue;
        // For a"b the quote at 1 appends a, then \", and `from` becomes 2, which leaves b for the
        // last append.
        out.append(utf8.substr(from, i - from));
        out += '\\';
        out += c == '\n' ? 'n' : c;
        from = i + 1;
    }
    out.append(utf8.substr(from));
}

void appendSampleValue(std::string& out, double value)
{
    // to_chars would spell these nan and inf, unlike the format.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char buf[32];
        // to_chars ignores the locale, so the point never turns into a comma; a double's shortest
        // form takes at most 24 characters, so `buf` holds it.
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        out.append(buf, r.ptr);
    }
}

} // namespace

std::string escapeLabelValue(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    appendEscaped(out, utf8);
    return out;
}

std::string formatSampleValue(double value)
{
    std::string out;
    appendSampleValue(out, value);
    return out;
}

void ExpositionWriter::family(std::string_view name, std::string_view type, std::string_view help)
{
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void ExpositionWriter::sample(
    std::string_view name, std::initializer_list<Label> labels, double value)
{
    appendNameAndLabels(name, labels);
    appendSampleValue(text_, value);
    text_ += '\n';
}

void ExpositionWriter::sampleText(
    std::string_view name, std::initializer_list<Label> labels, std::string_view valueText)
{
    appendNameAndLabels(name, labels);
    text_.append(valueText).append("\n");
}

void ExpositionWriter::appendNameAndLabels(
    std::string_view name, std::initializer_list<Label> labels)
{
    text_.append(name);
    if (labels.size() > 0) {
        text_ += '{';
        bool first = true;
        for (const auto& [label, value] : labels) {
            if (!first)
                text_ += ',';
            first = false;
            text_.append(label).append("=\"");
            appendEscaped(text_, value);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
}
