// The Prometheus text exposition format (version 0.0.4), written by hand: the few rules it has
// are simpler than a library.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value in quotes' inside: backslash, double quote and line feed escaped; the bytes must
// already be UTF-8.
std::string escapeLabelValue(std::string_view utf8);
// The shortest text that reads back as `value`; "+Inf", "-Inf", "NaN".
std::string formatSampleValue(double value);

using Label = std::pair<std::string_view, std::string_view>;

// Families and their samples in the order they are written: a family's # HELP and # TYPE, then
// its samples, each on one line.
class ExpositionWriter {
public:
    // `expectedSize`: the bytes the text will likely take, reserved up front.
    explicit ExpositionWriter(size_t expectedSize = 0) { text_.reserve(expectedSize); }

    void family(std::string_view name, std::string_view type, std::string_view help);
    // Label values are UTF-8 and escaped here.
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    void sample(std::string_view name, double value) { sample(name, {}, value); }
    // A sample whose value text is already written (a counter read as an integer, say).
    void sampleText(
        std::string_view name, std::initializer_list<Label> labels, std::string_view valueText);

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    void appendNameAndLabels(std::string_view name, std::initializer_list<Label> labels);

    std::string text_;
};
