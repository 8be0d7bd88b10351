// What the user reads of a sensor crossing a limit: the notification's summary and body, and the
// line of the trend window's crossing list.
#pragma once

#include "views/LimitBand.h"

#include <QString>

struct CrossingTexts {
    QString summary; // "Sensor 2 Outside is above its limit"
    QString body; // "31.2 °C, limit 30 °C"
    QString line; // "Sensor 2 Outside: 31.2 °C, above the limit 30 °C"
};

// Sensor `sensor` (0..7) with the row's `name` and `unit` at device value `value`; the numbers
// as the sensor display writes them, with `separator`.
CrossingTexts crossingTexts(int sensor, const QString& name, const QString& unit, double value,
    const BandCrossing& crossing, char separator);
