#include "views/SensorDisplay.h"

#include "text/Errors.h"
#include "views/Numbers.h"

#include <cmath>

long double correctedSensorValue(const std::string& valueText, const std::string& offsetText,
    const std::string& multText, char separator)
{
    const double raw = readDeviceNumber(valueText);
    const long double offset = readUserNumber(offsetText, separator);
    const long double mult = readUserNumber(multText, separator);
    const long double x = offset * mult + raw;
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
