// Just enough JSON reading for what the Supervisor hands an App: its options file and the answers
// of its API. Objects keep their members in order; numbers keep their text.
#pragma once

#include "service/Result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct JsonValue;
struct JsonMember;
using JsonMembers = std::vector<JsonMember>;
using JsonArray = std::vector<JsonValue>;

struct JsonNumber {
    std::string text; // as written: "5", "-2.5e3"
};

struct JsonValue {
    // Out of line: the containers' members need JsonValue whole, which it is only in the .cpp.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonMembers> value;

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
    const JsonMembers* object() const { return std::get_if<JsonMembers>(&value); }
    // A whole number in the range of long long; nullopt for anything else, 5.0 included.
    std::optional<long long> integer() const;
    // The member `key` of an object; nullptr when this is no object or has no such member.
    const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Reads one JSON text (RFC 8259), blanks around it allowed, nothing else after it. Strings come
// back as UTF-8; a lone surrogate or invalid UTF-8 is an error: "at byte N: what is wrong".
Result<JsonValue> parseJson(std::string_view text);

// What a value is, for messages: "a string", "a number", "an object", ...
const char* jsonTypeName(const JsonValue& v);
