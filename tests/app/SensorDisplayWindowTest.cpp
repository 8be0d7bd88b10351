/*
 * Checks how the meter panel turns a polled reading and the user's row settings into the text of
 * its eight displays. Each test connects the panel to a fake device, changes offsets, multipliers
 * or check boxes, and calls the timer handler to make one poll. Rows are worked through in order,
 * so a bad number stops the poll at its row and leaves the later displays alone. The message then
 * arrives in an error box once the event loop has had a turn.
 */
#include "app/WidgetText.h"
#include "support/FakeDevice.h"
#include "support/WindowFixture.h"
#include "text/Win1252.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

namespace {

class SensorDisplayTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
    }
    FakeDevice meter_;
    // Connects the meter panel to the fake device, which answers every poll with `doc`.
    void connectMeter(const std::string& doc)
    {
        meter_.setDefault({ FakeDevice::ok(doc) });
        form->IdHTTP2.setPort(meter_.port());
        setText(form->IP_Quorix4600, "127.0.0.1");
        form->BtnConnectQuorix4600->click();
    }
    // Takes the row as 1 to 8, while the array starts at 0. The text is converted to UTF-8 so that
    // it can be compared with literals such as "1 °C".
    std::string caption(int k) const
    {
        return cp1252::toUtf8(fromQString(form->Display_S[k - 1]->text()));
    }
    // Gives an empty string when no error box was shown, so a comparison fails cleanly instead of
    // reading the back of an empty list.
    std::string lastError() const
    {
        auto errors = dialogs.texts(DialogLog::Box::Error);
        return errors.empty() ? "" : errors.back();
    }
};

} // namespace

TEST_F(SensorDisplayTest, ARowErrorReachesTheErrorDisplayWithItsPeriod)
{
    connectMeter("<t0>7</t0>");
    setText(form->Offset_S[0], "abc");
    form->TimerQuorix4600Timer();
    settle();
    EXPECT_EQ(lastError(), "'abc' ist kein gültiger Gleitkommawert.");
    EXPECT_EQ(caption(1), "-");
}

TEST_F(SensorDisplayTest, TheLocaleSeparatorIsTheOneInForce)
{
    connectMeter("<t0>21.5</t0>");
    // The offset uses the German comma while the device sends a point. The multiplier scales the
    // offset and not the reading: 21.5 + 1.5 * 2 = 24.5, shown as "24,5".
    setText(form->Offset_S[0], "1,5");
    setText(form->Mult_S[0], "2");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Changing the default locale does not tell a window that is already open, so the event is
    // sent by hand; sendEvent delivers it before the poll.
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(form.get(), &change);
    form->TimerQuorix4600Timer();
    // The default locale belongs to the whole process and would carry over into later tests.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(caption(1), "24,5 °C");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SensorDisplayTest, AnErrorAtRowKLeavesRowsKTo8AsTheyWere)
{
    connectMeter("<t0>1</t0><t1>2</t1><t2>3</t2><t3>4</t3><t4>5</t4><t5>6</t5><t6>7</t6><t7>8</t7>"
                 "<n0>first</n0>");
    form->CB_S[4]->setChecked(false);
    form->TimerQuorix4600Timer();
    const char* before[] = { "1 °C", "2 °C", "3 °C", "4 °C", "-", "6 °C", "7 °C", "8 °C" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(caption(i + 1), before[i]) << i;

    meter_.setDefault({ FakeDevice::ok("<t0>10</t0><t1>20</t1><t2>30</t2><t3>40</t3><t4>50</t4>"
                                       "<t5>60</t5><t6>70</t6><t7>80</t7><n0>second</n0>") });
    // Index 2 is row 3. Rows 1 and 2 take the new values before the error, and rows 3 to 8 keep
    // those of the first poll.
    setText(form->Offset_S[2], "abc");
    form->TimerQuorix4600Timer();
    settle();
    const char* after[] = { "10 °C", "20 °C", "3 °C", "4 °C", "-", "6 °C", "7 °C", "8 °C" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(caption(i + 1), after[i]) << i;
    EXPECT_EQ(fromQString(form->SName[0]->text()), "second"); // the table was refreshed
    EXPECT_EQ(lastError(), "'abc' ist kein gültiger Gleitkommawert.");
    EXPECT_TRUE(form->TimerQuorix4600->isActive());

    // Unchecked rows show "-" even with a bad offset, and checking again shows the value.
    form->CB_S[2]->setChecked(false);
    form->CB_S[4]->setChecked(true);
    // Row 3 is now unchecked, so its bad offset is not evaluated and the poll gets through to row
    // 8.
    form->TimerQuorix4600Timer();
    EXPECT_EQ(caption(3), "-");
    EXPECT_EQ(caption(5), "50 °C");
    EXPECT_EQ(caption(8), "80 °C");
}
