/*
 * Builds the three texts for one crossing from two shared pieces, the sensor's label and its value
 * with unit. A return inside the band is worded without the limit, while a crossing out of it
 * names the side and the limit.
 */
#include "app/CrossingTexts.h"

#include "app/WidgetText.h"
#include "views/Numbers.h"

namespace {

QString withUnit(double value, const QString& unit, char separator)
{
    return toQString(formatDisplayNumber(value, separator)) + QLatin1Char(' ') + unit;
}

} // namespace

CrossingTexts crossingTexts(int sensor, const QString& name, const QString& unit, double value,
    const BandCrossing& crossing, char separator)
{
    // `sensor` counts from 0, so 1 reads "Sensor 2". The name is filled in last, so a "%1" inside
    // it stays as it is.
    const QString who = QStringLiteral("Sensor %1 %2").arg(sensor + 1).arg(name);
    const QString valueText = withUnit(value, unit, separator);
    if (crossing.to == BandPosition::Inside)
        return { who + QStringLiteral(" is back within its limits"), valueText,
            who + QStringLiteral(": ") + valueText + QStringLiteral(", back within the limits") };
    const QString side
        = crossing.to == BandPosition::Above ? QStringLiteral("above") : QStringLiteral("below");
    const QString limitText = withUnit(crossing.limit, unit, separator);
    return { who + QStringLiteral(" is ") + side + QStringLiteral(" its limit"),
        valueText + QStringLiteral(", limit ") + limitText,
        who + QStringLiteral(": ") + valueText + QStringLiteral(", ") + side
            + QStringLiteral(" the limit ") + limitText };
}
