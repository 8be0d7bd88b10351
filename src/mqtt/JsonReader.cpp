/*
 * Reads a JSON text into a tree of JsonValue by recursive descent. parseJson() runs a Parser,
 * whose value() picks the reader by the first character; lists and objects call value() again for
 * what they hold. The readers share the position i_ and leave it just behind what they have read.
 * A false from one of them goes straight up to run(), which turns the first problem noted into a
 * Failure. Numbers are kept as text and converted only when integer() is asked.
 */
#include "mqtt/JsonReader.h"

#include "text/Utf8.h"

#include <charconv>
#include <cstdint>

namespace {

// Deeper than anything an App's options need; bounds the reader's recursion.
constexpr int kMaxDepth = 64;

// Serves for one run(), since the position and the problem are not reset. It only views the text,
// which must outlive it.
class Parser {
public:
    explicit Parser(std::string_view text)
        : s_(text)
    {
    }

    Result<JsonValue> run()
    {
        skipBlanks();
        JsonValue v;
        if (!value(v, 0))
            return Failure { "at byte " + std::to_string(at_) + ": " + problem_ };
        skipBlanks();
        // One value must be the whole text: "1 2" fails at byte 2.
        if (i_ != s_.size()) {
            at_ = i_;
            return Failure { "at byte " + std::to_string(at_) + ": text after the value" };
        }
        return v;
    }

private:
    // Keeps the first problem and its place, so a later call cannot cover the cause. The result is
    // false so that a reader can note the problem and give up in one statement.
    bool fail(const char* problem)
    {
        if (problem_.empty()) {
            problem_ = problem;
            at_ = i_;
        }
        return false;
    }

    void skipBlanks()
    {
        while (
            i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    bool literal(std::string_view word)
    {
        // A text that ends early just compares unequal. What follows the word is not looked at: in
        // "truex" the x is refused by whoever reads on.
        if (s_.substr(i_, word.size()) != word)
            return fail("not a JSON value");
        i_ += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth)
    {
        // The outermost value has depth 0, so a value may have 64 lists or objects around it, and
        // one with 65 is refused.
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        if (i_ >= s_.size())
            return fail("a value is missing");
        switch (s_[i_]) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out.value = std::move(text);
            return true;
        }
        case 't':
            // Set before the word is checked; that does no harm, as run() drops the value when the
            // reading fails.
            out.value = true;
            return literal("true");
        case 'f':
            out.value = false;
            return literal("false");
        case 'n':
            out.value = nullptr;
            return literal("null");
        // Any other character lands here too, and number() refuses what cannot start a number.
        default:
            return number(out);
        }
    }

    bool object(JsonValue& out, int depth)
    {
        ++i_;
        JsonMembers members;
        skipBlanks();
        // The empty object is settled before the loop. Inside it a name is due after each comma,
        // so {"a":1,} is refused.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            out.value = std::move(members);
            return true;
        }
        for (;;) {
            skipBlanks();
            if (i_ >= s_.size() || s_[i_] != '"')
                return fail("a member name (a string) is missing");
            std::string key;
            if (!string(key))
                return false;
            skipBlanks();
            if (i_ >= s_.size() || s_[i_] != ':')
                return fail("':' is missing after a member name");
            ++i_;
            skipBlanks();
            JsonValue v;
            if (!value(v, depth + 1))
                return false;
            // Members keep the order of the text, and a repeated name is kept as well; member()
            // then finds the first.
            members.push_back(JsonMember { std::move(key), std::move(v) });
            skipBlanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                out.value = std::move(members);
                return true;
            }
            return fail("',' or '}' is missing");
        }
    }

    bool array(JsonValue& out, int depth)
    {
        ++i_;
        JsonArray items;
        skipBlanks();
        // As with objects, only here may the list close without a value: in [1,] the bracket
        // reaches number() and is "not a JSON value".
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            out.value = std::move(items);
            return true;
        }
        for (;;) {
            skipBlanks();
            JsonValue v;
            if (!value(v, depth + 1))
                return false;
            items.push_back(std::move(v));
            skipBlanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                out.value = std::move(items);
                return true;
            }
            return fail("',' or ']' is missing");
        }
    }

    // Takes the code points that unicodeEscape() lets through: no surrogates, and nothing above
    // 0x10FFFF.
    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Six bits go into each following byte, the rest into the first: 0x20AC gives E2 82
            // AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t& out)
    {
        // i_ never passes the end of the text, so the subtraction cannot wrap round.
        if (s_.size() - i_ < 4)
            return fail("\\u needs four hex digits");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            // The position moves on before the digit is checked, so a bad digit is reported at the
            // byte after it.
            const char c = s_[i_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return fail("\\u needs four hex digits");
        }
        return true;
    }

    // One UTF-8 sequence starting at i_, copied whole; false when it is not a valid one.
    bool utf8Sequence(std::string& out)
    {
        // A length of 0 is taken as an invalid sequence. Refusing it here keeps broken UTF-8 out
        // of the strings read.
        const size_t length = decodeUtf8(s_.substr(i_)).length;
        if (length == 0)
            return fail("not UTF-8 text");
        out.append(s_.substr(i_, length));
        i_ += length;
        return true;
    }

    // Called with i_ on the opening quote, which both callers have checked. Ends behind the
    // closing one.
    bool string(std::string& out)
    {
        ++i_;
        for (;;) {
            if (i_ >= s_.size())
                return fail("a string is not closed");
            // Unsigned, so that bytes from 0x80 on compare as such where char is signed.
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // JSON wants line breaks and tabs in a string written as escapes.
            if (c < 0x20)
                return fail("a control character in a string");
            if (c >= 0x80) {
                if (!utf8Sequence(out))
                    return false;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            ++i_;
            if (!escape(out))
                return false;
        }
    }

    // The escape after a backslash at i_ - 1, appended to `out`.
    bool escape(std::string& out)
    {
        if (i_ >= s_.size())
            return fail("a string is not closed");
        const char e = s_[i_++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out += e;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return unicodeEscape(out);
        default:
            return fail("an unknown escape in a string");
        }
    }

    // \uXXXX, or a surrogate pair of two, after the 'u'.
    bool unicodeEscape(std::string& out)
    {
        uint32_t cp;
        if (!hex4(cp))
            return false;
        // The second half of a pair cannot come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail("a lone surrogate in a string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (s_.substr(i_, 2) != "\\u")
                return fail("a lone surrogate in a string");
            i_ += 2;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("a lone surrogate in a string");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        return true;
    }

    // Skips a run of digits; false when there is not even one.
    bool digits()
    {
        const size_t from = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
            ++i_;
        return i_ > from;
    }

    bool number(JsonValue& out)
    {
        const size_t from = i_;
        if (i_ < s_.size() && s_[i_] == '-')
            ++i_;
        // A leading zero stands alone, as JSON demands: of "012" only the 0 is read, and the rest
        // is refused by whoever reads on.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            // Back to the start, so that a lone "-" is reported at the sign.
            i_ = from;
            return fail("not a JSON value");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits())
                return fail("a digit must follow '.'");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            if (!digits())
                return fail("a digit must follow the exponent's 'e'");
        }
        // The text is kept as written, so a long or fractional number loses no digits here.
        out.value = JsonNumber { std::string(s_.substr(from, i_ - from)) };
        return true;
    }

    std::string_view s_;
    // The next byte to read, at most the size of the text.
    size_t i_ = 0;
    // Where the first problem was met; it means something only once there is one.
    size_t at_ = 0;
    std::string problem_;
};

} // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// The whole text must be an integer that fits: "12" gives 12, while "1.0" and "1e3" leave
// characters over and give nothing, as does a number too large for long long.
std::optional<long long> JsonValue::integer() const
{
    const auto* n = std::get_if<JsonNumber>(&value);
    if (!n)
        return std::nullopt;
    long long v = 0;
    const char* end = n->text.data() + n->text.size();
    const auto r = std::from_chars(n->text.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

// Null both for a missing key and for a value that is not an object. The pointer leads into this
// value and must not outlive it.
const JsonValue* JsonValue::member(std::string_view key) const
{
    const auto* members = object();
    if (!members)
        return nullptr;
    for (const JsonMember& m : *members) {
        if (m.name == key)
            return &m.value;
    }
    return nullptr;
}

Result<JsonValue> parseJson(std::string_view text)
{
    return Parser(text).run();
}

const char* jsonTypeName(const JsonValue& v)
{
    // The numbers are the places of the types in the variant, so a change of their order there
    // must be repeated here.
    switch (v.value.index()) {
    case 0:
        return "null";
    case 1:
        return "true or false";
    case 2:
        return "a number";
    case 3:
        return "a string";
    case 4:
        return "a list";
    default:
        return "an object";
    }
}
