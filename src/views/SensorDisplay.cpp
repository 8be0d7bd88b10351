#include "app/MyMain.h"
#include "app/WidgetText.h"
#include "text/Errors.h"
#include "views/DeviceViews.h"
#include "views/Numbers.h"

#include <QCheckBox>
#include <QLabel>
#include <cmath>

void RefreshSensorDisplay()
{
    for (int k = 1; k <= kSensorRows; ++k) {
        const int i = k - 1;
        if (!Form1->CB_S[i]->isChecked()) {
            setCaption(Form1->Display_S[i], "-");
            continue;
        }
        const double raw = readDeviceNumber(SensorValues[i]);
        const long double offset = readUserNumber(textOf(Form1->Offset_S[i]));
        const long double mult = readUserNumber(textOf(Form1->Mult_S[i]));
        // The offset is scaled by the multiplier; the raw value itself is not.
        const long double x = offset * mult + raw;
        if (std::isinf(x) && !std::isinf(raw))
            throw OverflowError();
        setCaption(Form1->Display_S[i], formatDisplayNumber(x) + " " + textOf(Form1->Unit_S[i]));
    }
}
