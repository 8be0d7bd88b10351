// One row of the sensor display without widgets: a device value corrected by the user's offset
// and multiplier, and its caption.
#pragma once

#include <string>

// offset × multiplier, what a row adds to its device value, both read by the user-number reader
// with `separator`. Raises ConvertError naming the text that is not a number; a product beyond
// the extended range is infinite.
long double sensorCorrection(
    const std::string& offsetText, const std::string& multText, char separator);

// offset × multiplier + value, in extended precision: the value itself is not multiplied. The
// value is read by the device-number reader (rounded to double), offset and multiplier by the
// user-number reader with `separator`. Raises ConvertError for an offset or multiplier that is
// not a number, OverflowError for a value beyond the double range or a product beyond the
// extended one.
long double correctedSensorValue(const std::string& valueText, const std::string& offsetText,
    const std::string& multText, char separator);

// The corrected value in the 7-digit format, a blank and the unit (an empty unit leaves the
// blank). Raises as correctedSensorValue.
std::string sensorDisplayCaption(const std::string& valueText, const std::string& offsetText,
    const std::string& multText, const std::string& unitText, char separator);
