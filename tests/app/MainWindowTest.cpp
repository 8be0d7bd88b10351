/*
 * Checks the main window as it opens: default texts, layout, grids, focus order, spoken names and
 * timers. It then checks how the window shows an exception from a handler and follows a change of
 * locale. The fixture opens the window and keeps the boxes it asks for in dialogs, and the tests
 * reach controls by object name or through the form's members. The application title is tested
 * without a window.
 */
#include "app/WidgetText.h"
#include "files/SettingsFile.h"
#include "support/WindowFixture.h"
#include "text/Errors.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>

namespace {

class MainWindowTest : public WindowFixture { };

// Gives null when no child has both this object name and the type T, so a wrong type fails like a
// wrong name.
template <typename T> T* child(TForm1& f, const char* name)
{
    return f.findChild<T*>(QString::fromLatin1(name));
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

TEST_F(MainWindowTest, StartsWithTheDefaultsWhenThereIsNoSettingsFile)
{
    TForm1& f = openWindow();
    EXPECT_EQ(f.windowTitle(), "Quorix 4600 Monitor");
    EXPECT_EQ(f.IP_RF4600->text(), "192.168.0.100");
    EXPECT_EQ(f.IP_Quorix4600->text(), "192.168.0.100");
    for (int k = 1; k <= 8; ++k) {
        const std::string n = std::to_string(k);
        auto* cb = child<QCheckBox>(f, ("CB_S" + n).c_str());
        // ASSERT stops the test before the null pointer is used below, and k tells which sensor's
        // control is absent.
        ASSERT_NE(cb, nullptr) << k;
        EXPECT_TRUE(cb->isChecked());
        EXPECT_EQ(utf8(cb->text()), "Sensor " + n);
        EXPECT_EQ(child<QLineEdit>(f, ("Offset_S" + n).c_str())->text(), "0");
        EXPECT_EQ(child<QLineEdit>(f, ("Mult_S" + n).c_str())->text(), "1");
        EXPECT_EQ(utf8(child<QLineEdit>(f, ("Unit_S" + n).c_str())->text()), "°C");
        EXPECT_EQ(child<QLabel>(f, ("SName" + n).c_str())->text(), "-");
        EXPECT_EQ(child<QLabel>(f, ("Display_S" + n).c_str())->text(), "-");
    }
    for (const char* name :
        { "EDate", "ETime", "EFirmware", "EDate4600", "ETime4600", "EFirmware4600" })
        EXPECT_EQ(child<QLineEdit>(f, name)->text(), "") << name;
    EXPECT_EQ(f.BtnConnectRF4600->text(), "Connect");
    EXPECT_EQ(f.BtnConnectQuorix4600->text(), "Connect");
    // A missing settings file is no error to report, so no box may have been asked for.
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem)
{
    TForm1& f = openWindow();
    // Each QRect is x, y, width and height within the parent widget, so giving a control another
    // parent changes its numbers too. The rows are not evenly spaced: from Mult_S1 at 472, four
    // steps of 27 lead to Unit_S5 at 580, but seven lead to 661 while Offset_S8 sits at 662.
    struct Case {
        const char* name;
        QRect geometry;
    } cases[] = {
        { "IP_RF4600", { 96, 52, 89, 21 } },
        { "BtnConnectRF4600", { 240, 48, 100, 25 } },
        { "EDate", { 104, 100, 105, 21 } },
        { "EFirmware", { 104, 130, 105, 21 } },
        { "GridRFPlugs", { 25, 197, 350, 403 } },
        { "IP_Quorix4600", { 520, 52, 89, 21 } },
        { "BtnConnectQuorix4600", { 680, 48, 100, 25 } },
        { "ETime4600", { 704, 100, 105, 21 } },
        { "GridSensors", { 424, 210, 500, 207 } },
        { "Bevel1", { 8, 8, 393, 601 } },
        { "Bevel2", { 416, 8, 553, 681 } },
        { "Bevel3", { 728, 464, 233, 217 } },
        { "CB_S4", { 424, 554, 73, 17 } },
        { "Offset_S8", { 512, 662, 49, 21 } },
        { "Mult_S1", { 592, 472, 49, 21 } },
        { "Unit_S5", { 672, 580, 49, 21 } },
    };
    for (const auto& c : cases) {
        auto* w = child<QWidget>(f, c.name);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(child<QLabel>(f, "SName3")->pos(), QPoint(742, 528));
    EXPECT_EQ(child<QLabel>(f, "Display_S8")->pos(), QPoint(850, 662));
    // The lookup goes by the object name, Nultiplier, and not by the text on the label.
    EXPECT_EQ(child<QLabel>(f, "Nultiplier")->text(), "Multiplier");
    EXPECT_TRUE(f.Display_S[0]->font().bold());
    EXPECT_EQ(f.Display_S[0]->font().pixelSize(), 16);
    EXPECT_EQ(f.SName[0]->font().pixelSize(), 12);
    // Plain text makes a name or value with tags in it show as its characters.
    EXPECT_EQ(f.SName[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(f.Display_S[0]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(f.BtnConnectRF4600->font().bold());
}

TEST_F(MainWindowTest, GridsHaveTheirShapeAndNoHeadingsOrScrollBars)
{
    TForm1& f = openWindow();
    struct Case {
        QTableWidget* grid;
        int rows;
        std::vector<int> widths;
    } cases[] = {
        { f.GridRFPlugs, 16, { 300, 50 } },
        { f.GridSensors, 8, { 200, 50, 50, 50, 50, 50, 50 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.grid->rowCount(), c.rows);
        // ASSERT, because the loop below indexes widths by the grid's own column count.
        ASSERT_EQ(c.grid->columnCount(), static_cast<int>(c.widths.size()));
        for (int col = 0; col < c.grid->columnCount(); ++col)
            EXPECT_EQ(c.grid->columnWidth(col), c.widths[col]);
        for (int row = 0; row < c.rows; ++row)
            EXPECT_EQ(c.grid->rowHeight(row), 25); // 24 pixels and the grid line
        EXPECT_TRUE(c.grid->horizontalHeader()->isHidden());
        EXPECT_TRUE(c.grid->verticalHeader()->isHidden());
        EXPECT_EQ(c.grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(c.grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_FALSE(c.grid->isEnabled());
        EXPECT_EQ(cellText(c.grid, 0, 0), "");
    }
}

TEST_F(MainWindowTest, DisplayOnlyFieldsRefuseInput)
{
    TForm1& f = openWindow();
    f.show();
    for (QLineEdit* e :
        { f.EDate, f.ETime, f.EFirmware, f.EDate4600, f.ETime4600, f.EFirmware4600 }) {
        EXPECT_FALSE(e->isEnabled());
        EXPECT_EQ(e->focusPolicy(), Qt::NoFocus);
        // keyClicks addresses the widget directly, so the field has to refuse the keys itself and
        // not merely lack the focus.
        QTest::keyClicks(e, "typed");
        EXPECT_EQ(e->text(), "");
    }
    // The counterpart: an editable field takes the key, and the 5 lands behind the default 0.
    QTest::keyClicks(f.Offset_S[2], "5");
    EXPECT_EQ(f.Offset_S[2]->text(), "05");
}

TEST_F(MainWindowTest, FocusStartsInTheRfAddressAndTabsInOrder)
{
    TForm1& f = openWindow();
    // isVisible() is false for the children of a window that is not shown, and the walk below
    // would then collect nothing.
    f.show();
    EXPECT_EQ(f.focusWidget(), f.IP_RF4600);
    std::vector<QWidget*> expected = { f.IP_RF4600, f.IP_Quorix4600 };
    expected.insert(expected.end(), f.CB_S.begin(), f.CB_S.end());
    // Offset and multiplier alternate sensor by sensor, while the check boxes before them and the
    // units after them each come as a block of eight.
    for (int i = 0; i < 8; ++i) {
        expected.push_back(f.Offset_S[i]);
        expected.push_back(f.Mult_S[i]);
    }
    expected.insert(expected.end(), f.Unit_S.begin(), f.Unit_S.end());
    expected.push_back(f.BtnConnectRF4600);
    expected.push_back(f.BtnConnectQuorix4600);

    std::vector<QWidget*> order;
    QWidget* w = f.IP_RF4600;
    // The focus chain is a ring that also holds widgets Tab passes over, so the filter applies
    // Tab's own conditions. The size limit ends the walk if focusable widgets keep coming without
    // a return to the start.
    do {
        if (w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != f.IP_RF4600 && order.size() < 100);
    EXPECT_EQ(order, expected);
}

TEST_F(MainWindowTest, EveryControlThatTakesFocusTellsAScreenReaderWhatItIs)
{
    TForm1& f = openWindow();
    // What a screen reader says: the accessible name, or a button's text with its description.
    auto spoken = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && w->accessibleName().isEmpty())
            return b->text() + QLatin1Char(' ') + b->accessibleDescription();
        return w->accessibleName();
    };
    std::set<QString> heard;
    for (QWidget* w : f.findChildren<QWidget*>()) {
        // Wider than the tab order test: a control that takes focus only by a click must have a
        // name too.
        if (w->focusPolicy() == Qt::NoFocus || !w->isEnabled())
            continue;
        const QString text = spoken(w).trimmed();
        EXPECT_FALSE(text.isEmpty()) << w->objectName().toStdString();
        // insert() reports false for a text heard before. Both connect buttons read "Connect", so
        // they pass only if their accessible names or descriptions differ.
        EXPECT_TRUE(heard.insert(text).second) << "two controls say " << text.toStdString();
    }
    // The controls of a display row name their sensor.
    for (int i = 0; i < 8; ++i) {
        // The form's arrays count from 0 and the spoken sensor numbers from 1.
        const QString k = QString::number(i + 1);
        for (QWidget* w :
            std::initializer_list<QWidget*> { f.CB_S[i], f.Offset_S[i], f.Mult_S[i], f.Unit_S[i] })
            EXPECT_TRUE(spoken(w).contains(k)) << w->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, TimersStartDisabledAtOneSecond)
{
    TForm1& f = openWindow();
    for (QTimer* t : { f.TimerRF4600, f.TimerQuorix4600 }) {
        EXPECT_FALSE(t->isActive());
        // In milliseconds.
        EXPECT_EQ(t->interval(), 1000);
    }
}

// A period is added when the last character's code lies above that of '.', 0x2E; an empty message
// stays empty. The byte 0xFC must count as 252 to get its period, since as a signed char it would
// be -4 and fall below.
TEST_F(MainWindowTest, AnExceptionInAHandlerReachesTheErrorDisplayWithThePeriodRule)
{
    TForm1& f = openWindow();
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        { "Datei nicht gefunden", "Datei nicht gefunden." },
        { "Verbindung abgelehnt.", "Verbindung abgelehnt." },
        { "ends with a blank ", "ends with a blank " },
        { "ends with a dash-", "ends with a dash-" }, // '-' is 0x2D, before '.'
        { "ends with a slash/", "ends with a slash/." }, // '/' is 0x2F
        { "", "" },
        { "Gleitkomma\xFC", "Gleitkommaü." },
    };
    for (const auto& c : cases)
        f.runHandler(Panel::None, [&] { throw Error(c.message); });
    // Each throw gives one box, the empty message included, and they come in order, so box i
    // belongs to case i.
    ASSERT_EQ(dialogs.boxes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(dialogs.boxes[i].kind, DialogLog::Box::Error);
        EXPECT_EQ(dialogs.boxes[i].text, cases[i].shown);
    }
    bool after = false;
    // A handler that threw must not keep later ones from running.
    f.runHandler(Panel::None, [&] { after = true; });
    EXPECT_TRUE(after);
}

// The directory goes first, then everything from the first dot on: "/opt/a.b/MY.APP.x" gives
// "MY.APP.x", then "MY", then "My". The dot in "a.b" does not count, and the first letter keeps
// its case, so "quorix" stays small.
TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithTheRestInLowerCase)
{
    EXPECT_EQ(applicationTitleFromPath("/usr/bin/Quorix4600Monitor"), "Quorix4600monitor");
    EXPECT_EQ(applicationTitleFromPath("Quorix4600Monitor.exe"), "Quorix4600monitor");
    EXPECT_EQ(applicationTitleFromPath("/opt/a.b/MY.APP.x"), "My");
    EXPECT_EQ(applicationTitleFromPath("quorix"), "quorix");
}

TEST_F(MainWindowTest, ReadsTheDecimalSeparatorAgainWhenTheLocaleChanges)
{
    TForm1& f = openWindow();
    // A default-constructed QLocale is a copy of the current default. That default holds for the
    // whole process, so it is put back at the end, or later tests would run with the English one.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QEvent change(QEvent::LocaleChange);
    // sendEvent runs the window's handler before it returns and leaves the event with the caller,
    // so it can live on the stack and be sent twice.
    QCoreApplication::sendEvent(&f, &change);
    EXPECT_EQ(f.decimalSeparator(), ',');
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication::sendEvent(&f, &change);
    EXPECT_EQ(f.decimalSeparator(), '.');
    QLocale::setDefault(before);
}
