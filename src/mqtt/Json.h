// Just enough JSON writing for the discovery and attribute payloads: objects built in order,
// strings escaped, numbers in their shortest form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `text` (UTF-8) as a JSON string with its quotes.
std::string jsonString(std::string_view text);

// The shortest decimal text that reads back as `value` ("21.5", "-3", "1e+21"), '.' as decimal
// point whatever the locale. NaN and infinities are not numbers here: nullopt.
std::optional<std::string> shortestNumber(double value);

class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view text); // a string
    JsonObject& add(std::string_view key, const char* text)
    {
        return add(key, std::string_view(text));
    }
    JsonObject& addRaw(std::string_view key, std::string_view json); // already JSON
    JsonObject& addNumber(std::string_view key, std::optional<double> value); // null when none
    JsonObject& addInt(std::string_view key, long long value);
    std::string str() const { return body_ + "}"; }

private:
    void key(std::string_view key);
    std::string body_ = "{";
};
