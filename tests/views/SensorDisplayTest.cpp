#include "app/WidgetText.h"
#include "support/FakeDevice.h"
#include "support/WindowFixture.h"
#include "text/Win1252.h"
#include "views/DeviceViews.h"
#include "views/Numbers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {

class SensorDisplayTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        DecimalSeparator = '.';
    }
    void TearDown() override
    {
        DecimalSeparator = '.';
        WindowFixture::TearDown();
    }
    // Sets row k's inputs and the raw value, then refreshes; returns row k's caption.
    std::string show(int k, const std::string& value, const std::string& offset,
        const std::string& mult, const std::string& unit)
    {
        SensorValues[k - 1] = value;
        setText(form->Offset_S[k - 1], offset);
        setText(form->Mult_S[k - 1], mult);
        setText(form->Unit_S[k - 1], unit);
        form->runHandler(Panel::Quorix4600, [] { RefreshSensorDisplay(); });
        return cp1252::toUtf8(fromQString(form->Display_S[k - 1]->text()));
    }
    FakeDevice meter_;
    std::string lastError() const
    {
        auto errors = dialogs.texts(DialogLog::Box::Error);
        return errors.empty() ? "" : errors.back();
    }
};

} // namespace

TEST_F(SensorDisplayTest, CaptionsFromValueOffsetMultiplierAndUnit)
{
    struct Case {
        const char* value;
        const char* offset;
        const char* mult;
        const char* unit;
        const char* dot;
        const char* comma; // the same inputs with ',' typed for '.'
    } cases[] = {
        { "21.5", "0", "1", "°C", "21.5 °C", "21,5 °C" },
        { "21.5", "1.5", "2", "°C", "24.5 °C", "24,5 °C" },
        { "-3.25", "0", "1", "°C", "-3.25 °C", "-3,25 °C" },
        { "", "5", "2", "%", "10 %", "10 %" },
        { "1234.5678", "0", "1", "W", "1234.568 W", "1234,568 W" },
        { "12345678", "0", "1", "Wh", "1.234568E7 Wh", "1,234568E7 Wh" },
        { "0.00001", "0", "1", "A", "1E-5 A", "1E-5 A" },
        { "21.5", "0", "1000000", "x", "21.5 x", "21,5 x" },
        { "3", "-0.1", "10", "°C", "2 °C", "2 °C" },
        { "21.5", "0", "1", "", "21.5 ", "21,5 " },
        { "1E6000", "0", "1", "", "INF ", "INF " },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(1, c.value, c.offset, c.mult, cp1252::fromUtf8(c.unit)), c.dot) << c.dot;
        DecimalSeparator = ',';
        std::string offset = c.offset, mult = c.mult;
        std::replace(offset.begin(), offset.end(), '.', ',');
        std::replace(mult.begin(), mult.end(), '.', ',');
        EXPECT_EQ(show(1, c.value, offset, mult, cp1252::fromUtf8(c.unit)), c.comma) << c.comma;
        DecimalSeparator = '.';
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SensorDisplayTest, ConversionAndOverflowErrorsReachTheErrorDisplay)
{
    struct Case {
        const char* value;
        const char* offset;
        const char* mult;
        char separator;
        const char* shown;
    } cases[] = {
        { "7", "", "1", '.', "'' ist kein gültiger Gleitkommawert." },
        { "7", "abc", "1", '.', "'abc' ist kein gültiger Gleitkommawert." },
        { "7", "1.5", "1", ',', "'1.5' ist kein gültiger Gleitkommawert." },
        { "7", "0", "1 0", '.', "'1 0' ist kein gültiger Gleitkommawert." },
        { "1E309", "0", "1", '.', "Gleitkommaüberlauf." },
        { "1", "1E4000", "1E4000", '.', "Gleitkommaüberlauf." },
    };
    for (const auto& c : cases) {
        DecimalSeparator = c.separator;
        EXPECT_EQ(show(1, c.value, c.offset, c.mult, "u"), "-") << c.shown;
        EXPECT_EQ(lastError(), c.shown);
    }
}

TEST_F(SensorDisplayTest, AnErrorAtRowKLeavesRowsKTo8AsTheyWere)
{
    meter_.setDefault({ FakeDevice::ok("<t0>1</t0><t1>2</t1><t2>3</t2><t3>4</t3><t4>5</t4>"
                                       "<t5>6</t5><t6>7</t6><t7>8</t7><n0>first</n0>") });
    form->IdHTTP2.setPort(meter_.port());
    setText(form->IP_Quorix4600, "127.0.0.1");
    form->BtnConnectQuorix4600->click();
    form->CB_S[4]->setChecked(false);
    form->TimerQuorix4600Timer();
    const char* before[] = { "1 °C", "2 °C", "3 °C", "4 °C", "-", "6 °C", "7 °C", "8 °C" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cp1252::toUtf8(fromQString(form->Display_S[i]->text())), before[i]) << i;

    meter_.setDefault({ FakeDevice::ok("<t0>10</t0><t1>20</t1><t2>30</t2><t3>40</t3><t4>50</t4>"
                                       "<t5>60</t5><t6>70</t6><t7>80</t7><n0>second</n0>") });
    setText(form->Offset_S[2], "abc");
    form->TimerQuorix4600Timer();
    const char* after[] = { "10 °C", "20 °C", "3 °C", "4 °C", "-", "6 °C", "7 °C", "8 °C" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cp1252::toUtf8(fromQString(form->Display_S[i]->text())), after[i]) << i;
    EXPECT_EQ(fromQString(form->SName[0]->text()), "second"); // the table was refreshed
    EXPECT_EQ(lastError(), "'abc' ist kein gültiger Gleitkommawert.");
    EXPECT_TRUE(form->TimerQuorix4600->isActive());

    // Unchecked rows show "-" even with a bad offset, and checking again shows the value.
    form->CB_S[2]->setChecked(false);
    form->CB_S[4]->setChecked(true);
    form->TimerQuorix4600Timer();
    EXPECT_EQ(cp1252::toUtf8(fromQString(form->Display_S[2]->text())), "-");
    EXPECT_EQ(cp1252::toUtf8(fromQString(form->Display_S[4]->text())), "50 °C");
    EXPECT_EQ(cp1252::toUtf8(fromQString(form->Display_S[7]->text())), "80 °C");
}
