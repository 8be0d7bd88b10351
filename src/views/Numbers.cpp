#include "views/Numbers.h"

#include "text/Errors.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Exponents are summed with a cap far beyond any finite value, so huge texts cannot overflow int.
constexpr long kExponentCap = 1000000;

// Digits and a decimal exponent, turned into the nearest long double through strtold on a
// canonical text (mantissa digits, "e", exponent), which does not depend on the C locale.
long double decimalValue(std::string_view digits, long exponent)
{
    std::string text;
    text.reserve(digits.size() + 16);
    text.append(digits.empty() ? std::string_view("0") : digits);
    text += 'e';
    text += std::to_string(exponent);
    return std::strtold(text.c_str(), nullptr);
}

} // namespace

double readDeviceNumber(const std::string& text)
{
    // Grammar: ' '* [+-]? D* ('.' D*)? ([eE] [+-]? D+)?, and nothing after it. A text that does
    // not end there counts up to the end of its longest valid prefix.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    long fractionDigits = 0;
    while (i < text.size() && isDigit(text[i]))
        digits += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            digits += text[i++];
            ++fractionDigits;
        }
    }
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            expNegative = text[j++] == '-';
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) {
                if (exponent < kExponentCap)
                    exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (expNegative)
                exponent = -exponent;
        }
    }
    const long scale = exponent - fractionDigits;
    // The extended-precision reader's own limits, applied before any digit is looked at.
    if (scale >= 5120)
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (scale <= -5120)
        return negative ? -0.0 : 0.0;

    // Below 5120 an infinity can only come from a value beyond the double range.
    double d = static_cast<double>(decimalValue(digits, scale));
    if (std::isinf(d))
        throw OverflowError();
    return negative ? -d : d;
}

long double readUserNumber(const std::string& text, char separator)
{
    auto reject = [&]() -> long double { throw ConvertError::notAFloat(text); };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    long fractionDigits = 0;
    bool seenSeparator = false;
    while (i < n) {
        if (isDigit(text[i])) {
            digits += text[i];
            if (seenSeparator)
                ++fractionDigits;
        } else if (text[i] == separator && !seenSeparator) {
            seenSeparator = true;
        } else {
            break;
        }
        ++i;
    }
    if (digits.empty() && !seenSeparator)
        return reject();
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            expNegative = text[i++] == '-';
        // Digit by digit while the exponent is below 500: '1E500' is read (a number where long
        // double holds it), '1E5000' is not.
        while (i < n && isDigit(text[i]) && exponent < 500)
            exponent = exponent * 10 + (text[i++] - '0');
        if (expNegative)
            exponent = -exponent;
    }
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        return reject();

    long double value = decimalValue(digits, exponent - fractionDigits);
    if (std::isinf(value))
        return reject();
    return negative ? -value : value;
}

std::string formatDisplayNumber(long double x, char separator)
{
    if (std::isnan(x))
        return "NAN";
    if (std::isinf(x))
        return x < 0 ? "-INF" : "INF";
    if (x == 0)
        return "0";

    // 18 significant digits, correctly rounded from the exact binary value, then 7 with a half
    // rounded away from zero. %.7Lg would round the exact value half-even in one step instead.
    // to_chars writes "d.ddddddddddddddddde+XX" with a '.' whatever the C library's locale
    // (printf's decimal point can be a comma, or two bytes).
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x), std::chars_format::scientific, 17).ptr
        = '\0';
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 17);
    int e = std::atoi(buf + 20) + 1; // |x| = 0.d1d2... * 10^e

    std::string d = digits.substr(0, 7);
    if (digits[7] >= '5') {
        int k = 6;
        while (k >= 0 && d[k] == '9')
            d[k--] = '0';
        if (k < 0) {
            d.insert(d.begin(), '1');
            d.pop_back();
            ++e;
        } else {
            ++d[k];
        }
    }
    while (d.size() > 1 && d.back() == '0')
        d.pop_back();

    std::string out = x < 0 ? "-" : "";
    const auto digitCount = static_cast<int>(d.size());
    if (e >= -3 && e <= 7) {
        if (e >= 1) {
            out += d.substr(0, std::min(e, digitCount));
            if (e > digitCount)
                out.append(static_cast<size_t>(e - digitCount), '0');
            if (digitCount > e)
                out += separator + d.substr(static_cast<size_t>(e));
        } else {
            out += '0';
            out += separator;
            out.append(static_cast<size_t>(-e), '0');
            out += d;
        }
    } else {
        out += d[0];
        if (digitCount > 1)
            out += separator + d.substr(1);
        out += 'E' + std::to_string(e - 1);
    }
    return out;
}
