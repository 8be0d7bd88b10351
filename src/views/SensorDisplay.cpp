/*
 * Chains the number readers and the formatter into a row's caption; an error raised on the way
 * passes through to the caller.
 */
#include "views/SensorDisplay.h"

#include "text/Errors.h"
#include "views/Numbers.h"

#include <cmath>

long double sensorCorrection(
    const std::string& offsetText, const std::string& multText, char separator)
{
    const long double offset = readUserNumber(offsetText, separator);
    // With offset 2 and multiplier 3 a device value of 10 becomes 16, not 36.
    return offset * readUserNumber(multText, separator);
}

long double correctedSensorValue(const std::string& valueText, const std::string& offsetText,
    const std::string& multText, char separator)
{
    const double raw = readDeviceNumber(valueText);
    // The offset is scaled by the multiplier; the raw value itself is not.
    const long double x = sensorCorrection(offsetText, multText, separator) + raw;
    // An infinite raw value, such as "1E6000" gives, is passed on as it is.
    if (std::isinf(x) && !std::isinf(raw))
        throw OverflowError();
    return x;
}

std::string sensorDisplayCaption(const std::string& valueText, const std::string& offsetText,
    const std::string& multText, const std::string& unitText, char separator)
{
    return formatDisplayNumber(
               correctedSensorValue(valueText, offsetText, multText, separator), separator)
        + " " + unitText;
}
