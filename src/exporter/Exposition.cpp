#include "exporter/Exposition.h"

#include <charconv>
#include <cmath>

std::string escapeLabelValue(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string formatSampleValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

void ExpositionWriter::family(std::string_view name, std::string_view type, std::string_view help)
{
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void ExpositionWriter::sample(
    std::string_view name, std::initializer_list<Label> labels, double value)
{
    sampleText(name, labels, formatSampleValue(value));
}

void ExpositionWriter::sampleText(
    std::string_view name, std::initializer_list<Label> labels, std::string_view valueText)
{
    text_.append(name);
    if (labels.size() > 0) {
        text_ += '{';
        bool first = true;
        for (const auto& [label, value] : labels) {
            if (!first)
                text_ += ',';
            first = false;
            text_.append(label).append("=\"").append(escapeLabelValue(value)).append("\"");
        }
        text_ += '}';
    }
    text_.append(" ").append(valueText).append("\n");
}
