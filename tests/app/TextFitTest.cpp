// Texts that must show whole inside their fixed places, checked on the rendered window: the
// meter's address caption before its field, the eighth display line inside its frame.
#include "app/WidgetText.h"
#include "support/WindowFixture.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

namespace {

class TextFitTest : public WindowFixture { };

// The smallest rectangle within `area` holding the text's pixels (dark on the light face).
QRect inkIn(const QImage& image, const QRect& area)
{
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 232)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

QImage rendered(TForm1& f)
{
    return f.grab().toImage();
}

} // namespace

TEST_F(TextFitTest, TheMeterAddressCaptionEndsBeforeItsField)
{
    TForm1& f = openWindow();
    QLabel* caption = f.Label2;
    const QLineEdit* field = f.IP_Quorix4600;
    EXPECT_EQ(caption->text(), "IP Quorix 4600");
    EXPECT_EQ(caption->pos(), QPoint(448, 56));
    EXPECT_EQ(caption->font().pixelSize(), 11);
    // The label clips its text: the whole caption fits the label, and the label the room.
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->width());
    EXPECT_LT(caption->geometry().right(), field->x());

    const QRect before(caption->x(), caption->y(), field->x() - caption->x(), caption->height());
    const QRect ink = inkIn(rendered(f), before);
    ASSERT_FALSE(ink.isNull());
    // Two clear columns at least, so the last digit does not touch the field's frame.
    EXPECT_LE(ink.right(), field->x() - 3);
}

TEST_F(TextFitTest, TheEighthDisplayLineShowsWholeInsideItsFrame)
{
    TForm1& f = openWindow();
    QLabel* first = f.Display_S[0];
    QLabel* eighth = f.Display_S[7];
    EXPECT_EQ(eighth->pos(), QPoint(850, 662));
    EXPECT_TRUE(eighth->font().bold());
    EXPECT_EQ(eighth->font().pixelSize(), 16);
    const QRect inside = f.Bevel3->contentsRect().translated(f.Bevel3->pos());
    // Descenders (ppm), a degree sign (octal 260 in Windows-1252) and capitals.
    for (const char* text : { "412.0 ppm", "-19.2 \260C", "1013.2 hPa" }) {
        // Through the poll's own setter, which sizes the label to its new text.
        setCaption(first, text);
        setCaption(eighth, text);
        const QImage image = rendered(f);
        const QRect firstInk = inkIn(image,
            QRect(first->x(), first->y() - 4, inside.right() - first->x(), first->height() + 8));
        const QRect eighthInk = inkIn(image,
            QRect(eighth->x(), eighth->y() - 4, inside.right() - eighth->x(),
                inside.bottom() - eighth->y() + 5));
        ASSERT_FALSE(firstInk.isNull()) << text;
        // Nothing of the eighth line is cut off: it shows as much as the first.
        EXPECT_EQ(eighthInk.height(), firstInk.height()) << text;
        EXPECT_EQ(eighthInk.width(), firstInk.width()) << text;
        EXPECT_TRUE(image.copy(eighthInk) == image.copy(firstInk)) << text;
        // And two clear rows at least stay between it and the frame's lower edge.
        EXPECT_LE(eighthInk.bottom(), inside.bottom() - 2) << text;
    }
}
