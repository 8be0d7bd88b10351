// The two number readers of the sensor display and its 7-digit format.
#pragma once

#include <limits>
#include <string>

// The display computes in long double: x87's 80-bit extended on x86, a type no wider than a double
// on 32-bit ARM (EABI). What reads as a number and what overflows follow the type it has.
inline constexpr int kLongDoubleMax10 = std::numeric_limits<long double>::max_exponent10;
inline constexpr bool kExtendedRange
    = kLongDoubleMax10 > std::numeric_limits<double>::max_exponent10;

// A device value text, which always uses '.': leading blanks, a sign, digits, a fraction and an
// exponent; "" and a lone "." read as 0. A text that is not a number reads as its longest
// valid prefix (0 when there is none). Rounded to double; raises OverflowError beyond its range.
double readDeviceNumber(const std::string& text);

// An offset or multiplier as typed, with the user's decimal separator (the same one the format
// writes). Raises ConvertError naming the text, also for one past the range of long double.
long double readUserNumber(const std::string& text, char separator);

// General format with 7 significant digits: "21.5", "1.234568E7", "1E-5", "0", "INF", "NAN".
std::string formatDisplayNumber(long double x, char separator);
