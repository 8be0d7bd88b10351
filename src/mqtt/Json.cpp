/*
 * Writes JSON by appending to one string. An object's body starts as "{", each add puts a key and
 * a value behind it, and str() closes a copy, so the object can still grow afterwards. Keys are
 * not checked for duplicates.
 */
#include "mqtt/Json.h"

#include <charconv>
#include <cmath>

std::string jsonString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> shortestNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Enough room: the longest shortest form of a double has 24 characters.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

void JsonObject::key(std::string_view k)
{
    // A size of 1 is the opening brace alone, so the first key gets no comma.
    if (body_.size() > 1)
        body_ += ',';
    body_ += jsonString(k);
    body_ += ':';
}

JsonObject& JsonObject::add(std::string_view k, std::string_view text)
{
    key(k);
    body_ += jsonString(text);
    return *this;
}

JsonObject& JsonObject::addRaw(std::string_view k, std::string_view json)
{
    key(k);
    body_ += json;
    return *this;
}

JsonObject& JsonObject::addNumber(std::string_view k, std::optional<double> value)
{
    key(k);
    const auto text = value ? shortestNumber(*value) : std::nullopt;
    body_ += text ? *text : "null";
    return *this;
}

JsonObject& JsonObject::addInt(std::string_view k, long long value)
{
    key(k);
    body_ += std::to_string(value);
    return *this;
}
