// The main window's layout: where every control sits, its font, colour and accessible name, and
// the tab order. The coordinates are the window's own; nothing is anchored or resized.
#include "app/MyMain.h"
#include "app/WidgetText.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QtMath>
#include <algorithm>

namespace {

// Client area; with a usual frame and title bar the window is about 983 x 727 outside.
constexpr int kClientWidth = 975;
// The tallest frame, Bevel2, runs from 8 to 689, so this height leaves the same 8 pixels below it
// as above.
constexpr int kClientHeight = 697;
// A 24-pixel cell and its 1-pixel grid line, which Qt draws inside the row.
constexpr int kRowPixels = 25;
// The three tables are indexed by sensor row and hold window coordinates. Rows step by 27 pixels,
// the last by 28, and the 17-pixel check boxes follow their own rounding beside the 21-pixel
// edits. If kSensorRows grew, the new entries would be 0 and those rows would land at the window's
// top edge, so the tables have to grow with it.
constexpr int kEditTops[kSensorRows] = { 472, 499, 526, 553, 580, 607, 634, 662 };
constexpr int kCheckTops[kSensorRows] = { 472, 499, 526, 554, 581, 609, 636, 664 };
constexpr int kNameTops[kSensorRows] = { 474, 501, 528, 555, 582, 609, 636, 664 };

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);

// The size is given in pixels, not points, so that a different DPI setting does not make the texts
// outgrow coordinates that are themselves fixed pixels. The families are tried in the order
// listed.
QFont baseFont()
{
    // Where the classic face is missing, the metric-compatible Arial clone keeps the texts
    // inside their fixed places; DejaVu is wider.
    QFont f;
    f.setFamilies({ QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
        QStringLiteral("Arial"), QStringLiteral("DejaVu Sans") });
    // Steers the substitute when none of the listed families is installed.
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// Starts from baseFont() again instead of the widget's present font, so the result depends on the
// arguments alone. A null colour leaves the palette as it is. Call it before giving a label a size
// of its own, because a label is fitted to its text at the end.
void styleText(QWidget* w, int pixels, bool bold, const QColor* color)
{
    QFont f = baseFont();
    f.setPixelSize(pixels);
    f.setBold(bold);
    w->setFont(f);
    if (color) {
        QPalette p = w->palette();
        // WindowText is the role a QLabel draws its text with. A push button uses ButtonText, so a
        // colour passed for one would not show; the buttons here pass nullptr.
        p.setColor(QPalette::WindowText, *color);
        w->setPalette(p);
    }
    // Only labels take the size of their text. The connect buttons also come through here and must
    // keep the geometry they were given.
    if (auto* label = qobject_cast<QLabel*>(w))
        label->adjustSize();
}

// The label belongs to the parent and grows right and down from the given corner.
QLabel* staticText(QWidget* parent, const char* text, int left, int top)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // The sensor names and display values are made here too and later show text that comes from
    // the device or the user. As plain text, a name containing something like a tag appears as
    // written instead of being taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Makes an edit owned by the parent. The accessible name is needed because the visible caption is
// a separate label, or, in the sensor rows, only a column heading.
QLineEdit* edit(QWidget* parent, const QString& name, const QString& text, QRect geometry,
    const QString& accessibleName)
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setGeometry(geometry);
    e->setAccessibleName(accessibleName);
    return e;
}

// Display only: disabled, on the button face, but with text as readable as an enabled field.
QLineEdit* displayField(
    QWidget* parent, const char* name, QRect geometry, const QString& accessibleName)
{
    QLineEdit* e = edit(parent, QString::fromLatin1(name), QString(), geometry, accessibleName);
    e->setEnabled(false);
    e->setFocusPolicy(Qt::NoFocus);
    QPalette p = e->palette();
    // The field stays disabled, so only the Disabled group is changed. It borrows the Active
    // colours: the button face as background and the normal text colour in place of the greyed
    // one.
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Button));
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    e->setPalette(p);
    return e;
}

// Makes a read-only table without headers, selection, focus or scrolling. Because the scroll bars
// are off, the rows have to fit the given geometry: the 8 sensor rows take 8 x 25 = 200 of the 207
// pixels their grid is high.
QTableWidget* grid(QWidget* parent, const char* name, int rows, int columns, QRect geometry)
{
    auto* g = new QTableWidget(rows, columns, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(geometry);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    // A style can set a minimum row height above kRowPixels; lowering it first lets the fixed 25
    // pixels hold.
    g->verticalHeader()->setMinimumSectionSize(1);
    g->verticalHeader()->setDefaultSectionSize(kRowPixels);
    g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    g->setShowGrid(true);
    g->setWordWrap(false);
    g->setEnabled(false);
    QPalette p = g->palette();
    const QColor face = p.color(QPalette::Active, QPalette::Button);
    // The base colour is set for all three states, so the table keeps the button face whichever
    // one Qt paints it in.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        p.setColor(group, QPalette::Base, face);
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    g->setPalette(p);
    // QTableWidget::item returns nullptr for a cell that was never given an item, so each cell
    // gets an empty one now. The table takes ownership. With ItemIsEnabled as its only flag, an
    // item can be neither edited nor selected.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem();
            item->setFlags(Qt::ItemIsEnabled);
            g->setItem(r, c, item);
        }
    }
    return g;
}

QFrame* bevel(QWidget* parent, const char* name, QRect geometry)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    f->setGeometry(geometry);
    return f;
}

// A caption wider than the room before its field is narrowed, at its size and place, until it
// ends kCaptionGap pixels before the field.
constexpr int kCaptionGap = 4;
// In percent. A caption still too wide at this stretch is left at 70 and may reach into the gap,
// since narrower letters would be hard to read.
constexpr int kNarrowestStretch = 70;

// Needs the caption's text, font and place and the field's place to be final, because it measures
// all of them. For "IP Quorix 4600" the room is 520 - 4 - 448 = 68 pixels. A caption that already
// fits keeps its stretch of 100.
void fitCaptionBefore(QLabel* caption, const QWidget* field)
{
    const int room = field->x() - kCaptionGap - caption->x();
    QFont f = caption->font();
    int stretch = 100;
    // Measures again after each step of one percent, because glyph widths are rounded and do not
    // shrink in exact proportion to the stretch.
    while (QFontMetrics(f).horizontalAdvance(caption->text()) > room && stretch > kNarrowestStretch)
        f.setStretch(--stretch);
    caption->setFont(f);
    caption->adjustSize();
}

// The eighth display line's top is fixed a line's height above its frame's inner edge. Its label
// ends kFrameClearance pixels short of that edge and draws the line from its bottom, up into the
// empty leading above the capitals, never further, so that no digit or unit is cut.
constexpr int kFrameClearance = 2;

// For the eighth line, at y 662, Bevel3's last row is 464 + 217 - 1 = 680. Less a frame width of 1
// the inner edge is 679, so the wanted height is 679 - 2 - 662 + 1 = 16. With a font 19 pixels
// high and 4 empty rows above the capitals, the clamp is between 15 and 19 and gives 16.
void keepLineInsideFrame(QLabel* line, const QFrame* frame)
{
    const QFontMetrics metrics(line->font());
    // Never below 0: a negative leading would put the clamp's lower bound above its upper one,
    // which std::clamp does not allow.
    const int leading
        = std::max(0, metrics.ascent() - qCeil(QFontMetricsF(line->font()).capHeight()));
    // QRect::bottom() is the last row inside the rectangle, not the one after it; the + 1 below
    // turns the distance between two rows back into a height.
    const int innerBottom = frame->geometry().bottom() - frame->frameWidth();
    const int wanted = innerBottom - kFrameClearance - line->y() + 1;
    // Aligned to the bottom, the text loses its rows at the top, where the leading is empty.
    line->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // Fixed, so that the poll's adjustSize keeps it.
    line->setFixedHeight(std::clamp(wanted, metrics.height() - leading, metrics.height()));
}

} // namespace

// The order matters. The frames come first so that the controls lie above them, the sensor rows
// measure against Bevel3, and the tab chain needs all the controls it names to exist.
void TForm1::buildLayout()
{
    setUpWindow();
    buildRfPanel();
    buildMeterPanel();
    buildSensorRows();
    orderTabs();
    centreOnScreen();
}

void TForm1::setUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorix 4600 Monitor"));
    setFont(baseFont());
    // The window paints its own background in the button face, the same colour the display fields
    // and grids take, so these look like part of the surface.
    setAutoFillBackground(true);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    setPalette(windowPalette);
    resize(kClientWidth, kClientHeight);
    // Later siblings are stacked above earlier ones. Made before the other children, the frames
    // stay behind the controls they surround and do not take their mouse clicks.
    Bevel1 = bevel(this, "Bevel1", { 8, 8, 393, 601 });
    Bevel2 = bevel(this, "Bevel2", { 416, 8, 553, 681 });
    Bevel3 = bevel(this, "Bevel3", { 728, 464, 233, 217 });
}

void TForm1::buildRfPanel()
{
    QLabel* title = staticText(this, "4600RF (MK2)", 133, 14);
    // Styled before it is resized below, because styleText fits a label to its text and would undo
    // the size.
    styleText(title, 21, true, &kRed);
    title->setObjectName(QStringLiteral("StaticText1"));
    // At least the planned 136 pixels, and more where a substitute font runs wider, so the title
    // is not cut.
    title->resize(std::max(136, title->sizeHint().width()), 28);
    Label1 = staticText(this, "IP RF4600", 24, 56);
    Label1->setObjectName(QStringLiteral("Label1"));
    IP_RF4600 = edit(this, QStringLiteral("IP_RF4600"), QString::fromLatin1(kDefaultDeviceAddress),
        { 96, 52, 89, 21 }, QStringLiteral("IP RF4600"));
    Label1->setBuddy(IP_RF4600);
    BtnConnectRF4600 = new QPushButton(QStringLiteral("Connect"), this);
    BtnConnectRF4600->setObjectName(QStringLiteral("BtnConnectRF4600"));
    BtnConnectRF4600->setGeometry(240, 48, 100, 25);
    BtnConnectRF4600->setAccessibleDescription(QStringLiteral("4600RF (MK2)"));
    styleText(BtnConnectRF4600, 13, true, nullptr);
    staticText(this, "Date", 53, 100);
    EDate = displayField(this, "EDate", { 104, 100, 105, 21 }, QStringLiteral("Date 4600RF"));
    staticText(this, "Time", 229, 100);
    ETime = displayField(this, "ETime", { 272, 100, 105, 21 }, QStringLiteral("Time 4600RF"));
    staticText(this, "Firmware", 53, 130);
    EFirmware
        = displayField(this, "EFirmware", { 104, 130, 105, 21 }, QStringLiteral("Firmware 4600RF"));
    styleText(staticText(this, "RF-Plugs", 157, 174), 16, true, &kNavy);
    // One row per plug, with the name in column 0 and the state in column 1. show4600RF fills the
    // rows up to the same kPlugCount.
    GridRFPlugs = grid(this, "GridRFPlugs", kPlugCount, 2, { 25, 197, 350, 403 });
    GridRFPlugs->setAccessibleName(QStringLiteral("RF-Plugs"));
}

void TForm1::buildMeterPanel()
{
    QLabel* meterTitle = staticText(this, "Quorix 4600", 549, 14);
    styleText(meterTitle, 21, true, &kRed);
    meterTitle->setObjectName(QStringLiteral("StaticText2"));
    meterTitle->resize(std::max(107, meterTitle->sizeHint().width()), 28);
    Label2 = staticText(this, "IP Quorix 4600", 448, 56);
    Label2->setObjectName(QStringLiteral("Label2"));
    IP_Quorix4600
        = edit(this, QStringLiteral("IP_Quorix4600"), QString::fromLatin1(kDefaultDeviceAddress),
            { 520, 52, 89, 21 }, QStringLiteral("IP Quorix 4600"));
    Label2->setBuddy(IP_Quorix4600);
    // Comes after both the label and the edit are placed, since the room is taken from their x
    // positions.
    fitCaptionBefore(Label2, IP_Quorix4600);
    BtnConnectQuorix4600 = new QPushButton(QStringLiteral("Connect"), this);
    BtnConnectQuorix4600->setObjectName(QStringLiteral("BtnConnectQuorix4600"));
    BtnConnectQuorix4600->setGeometry(680, 48, 100, 25);
    BtnConnectQuorix4600->setAccessibleDescription(QStringLiteral("Quorix 4600"));
    styleText(BtnConnectQuorix4600, 13, true, nullptr);
    staticText(this, "Date", 445, 100);
    EDate4600 = displayField(
        this, "EDate4600", { 512, 100, 105, 21 }, QStringLiteral("Date Quorix 4600"));
    staticText(this, "Time", 637, 100);
    ETime4600 = displayField(
        this, "ETime4600", { 704, 100, 105, 21 }, QStringLiteral("Time Quorix 4600"));
    staticText(this, "Firmware", 445, 130);
    EFirmware4600 = displayField(
        this, "EFirmware4600", { 512, 130, 105, 21 }, QStringLiteral("Firmware Quorix 4600"));
    styleText(staticText(this, "1. Sensors", 613, 166), 16, true, &kNavy);
    const char* headings[] = { "Name", "Value", "Min", "Max", "Low", "High", "Typ" };
    // The grid's own header is hidden, so these labels stand in for it. The positions are window
    // coordinates paired by index with the headings: moving the grid or adding a column means
    // changing both lists and the loop's 7.
    const int headingLefts[] = { 429, 637, 705, 735, 800, 834, 893 };
    for (int c = 0; c < 7; ++c)
        staticText(this, headings[c], headingLefts[c], 190);
    // showQuorix4600 writes kSensorColumns cells per row, so that constant and this 7 have to
    // agree.
    GridSensors = grid(this, "GridSensors", kSensorRows, 7, { 424, 210, 500, 207 });
    GridSensors->setAccessibleName(QStringLiteral("Sensors"));
}

void TForm1::buildSensorRows()
{
    styleText(staticText(this, "2. Sensor Display", 597, 422), 16, true, &kNavy);
    Label3 = staticText(this, "Offset", 512, 448);
    Label3->setObjectName(QStringLiteral("Label3"));
    Nultiplier = staticText(this, "Multiplier", 592, 448);
    Nultiplier->setObjectName(QStringLiteral("Nultiplier"));
    Label5 = staticText(this, "Unit", 680, 448);
    Label5->setObjectName(QStringLiteral("Label5"));

    for (int i = 0; i < kSensorRows; ++i) {
        // Object names count from 1 while the arrays count from 0, so CB_S[0] is named "CB_S1".
        const QString k = QString::number(i + 1);
        CB_S[i] = new QCheckBox(QStringLiteral("Sensor ") + k, this);
        CB_S[i]->setObjectName(QStringLiteral("CB_S") + k);
        CB_S[i]->setGeometry(424, kCheckTops[i], 73, 17);
        CB_S[i]->setChecked(true);
        CB_S[i]->setAccessibleName(QStringLiteral("Sensor ") + k + QStringLiteral(" shown"));
        Offset_S[i] = edit(this, QStringLiteral("Offset_S") + k, QStringLiteral("0"),
            { 512, kEditTops[i], 49, 21 }, QStringLiteral("Offset sensor ") + k);
        Mult_S[i] = edit(this, QStringLiteral("Mult_S") + k, QStringLiteral("1"),
            { 592, kEditTops[i], 49, 21 }, QStringLiteral("Multiplier sensor ") + k);
        Unit_S[i] = edit(this, QStringLiteral("Unit_S") + k, QString::fromUtf8("°C"),
            { 672, kEditTops[i], 49, 21 }, QStringLiteral("Unit sensor ") + k);
        SName[i] = staticText(this, "-", 742, kNameTops[i]);
        SName[i]->setObjectName(QStringLiteral("SName") + k);
        styleText(SName[i], 12, false, &kNavy);
        // The dash stands until the first refresh and is also what refreshSensorDisplay shows for
        // an unchecked row.
        Display_S[i] = staticText(this, "-", 850, kEditTops[i]);
        Display_S[i]->setObjectName(QStringLiteral("Display_S") + k);
        styleText(Display_S[i], 16, true, &kNavy);
    }
    // Only the last line comes near the frame's edge; the one above it starts 28 pixels higher. It
    // has to follow styleText, because the height is worked out from the final font.
    keepLineInsideFrame(Display_S[kSensorRows - 1], Bevel3);
}

void TForm1::orderTabs()
{
    // The addresses, the check boxes, offset and multiplier row by row, the units, then the two
    // buttons.
    std::vector<QWidget*> order = { IP_RF4600, IP_Quorix4600 };
    order.insert(order.end(), CB_S.begin(), CB_S.end());
    for (int i = 0; i < kSensorRows; ++i) {
        order.push_back(Offset_S[i]);
        order.push_back(Mult_S[i]);
    }
    order.insert(order.end(), Unit_S.begin(), Unit_S.end());
    order.push_back(BtnConnectRF4600);
    order.push_back(BtnConnectQuorix4600);
    // Each call places the second widget directly after the first, so the calls must run in list
    // order to form one chain: 36 widgets, 35 calls.
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The window is not shown yet; Qt keeps this wish and gives the field the focus once the
    // window becomes active.
    IP_RF4600->setFocus();
}

void TForm1::centreOnScreen()
{
    // Without a screen the position is left to the window system.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // On a free area of 1920 x 1080 the centre is (959, 539), and less the halves 487 and 348
        // the window goes to (472, 191).
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}
