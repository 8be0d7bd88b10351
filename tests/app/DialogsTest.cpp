/*
 * Opens real message boxes and checks what they show. Each test hands the opening call to
 * closeNextBoxWith, which copies the box's properties, closes it with a key and returns the copy
 * for comparison.
 */
#include "app/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Holds copies, so the tests can look at them after the box has closed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool modal = false;
    Qt::TextFormat format = Qt::AutoText;
};

// Inspects the box a call opens, then closes it with `key`; the call returns when it is closed.
SeenBox closeNextBoxWith(Qt::Key key, const std::function<void()>& open)
{
    SeenBox seen;
    // open() blocks until the box closes, so the inspection is queued first and runs from the
    // box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.modal = box->isModal();
        seen.format = box->textFormat();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        QTest::keyClick(box, key);
    });
    open();
    return seen;
}

} // namespace

TEST(MessageBoxDialogs, TheInformationBoxHasNoIconAndOneOkThatEnterTriggers)
{
    MessageBoxDialogs dialogs;
    SeenBox box = closeNextBoxWith(Qt::Key_Return,
        [&] { dialogs.showInformation("connection to 4600RF:10.0.0.9 not possible"); });
    EXPECT_EQ(box.title.toStdString(), applicationTitle());
    EXPECT_EQ(box.text, "connection to 4600RF:10.0.0.9 not possible");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons.size(), 1);
    EXPECT_TRUE(box.modal);
}

TEST(MessageBoxDialogs, TheErrorBoxHasTheStopIconAndEscapeClosesIt)
{
    MessageBoxDialogs dialogs;
    SeenBox box = closeNextBoxWith(Qt::Key_Escape, [&] {
        // The literal is split because a hex escape takes in each hex digit that follows, and the
        // b and e of the next word would join \xFC. That byte is ü in Latin-1.
        dialogs.showError("Zeit\xFC"
                          "berschreitung beim Lesen.");
    });
    EXPECT_EQ(box.title.toStdString(), applicationTitle());
    EXPECT_EQ(box.text.toStdString(), "Zeitüberschreitung beim Lesen.");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons.size(), 1);
}

TEST(MessageBoxDialogs, MarkupInAMessageShowsAsItsCharacters)
{
    MessageBoxDialogs dialogs;
    SeenBox box
        = closeNextBoxWith(Qt::Key_Return, [&] { dialogs.showError("HTTP/1.1 500 <b>x</b>"); });
    EXPECT_EQ(box.text, "HTTP/1.1 500 <b>x</b>");
    // text() returns the same string in either format, so only this check shows that the tags are
    // not rendered.
    EXPECT_EQ(box.format, Qt::PlainText);
}

TEST(MessageBoxDialogs, ALongTextWithoutBlanksCanWrap)
{
    MessageBoxDialogs dialogs;
    const std::string host(100, 'h');
    SeenBox box = closeNextBoxWith(Qt::Key_Return,
        [&] { dialogs.showInformation("connection to 4600RF:" + host + " not possible"); });
    QString shown = box.text;
    // U+200B is a zero-width space, where a line may break without a visible mark. Count before
    // remove(), which changes the string in place.
    EXPECT_GT(shown.count(QChar(0x200B)), 0);
    EXPECT_EQ(shown.remove(QChar(0x200B)).toStdString(),
        "connection to 4600RF:" + host + " not possible");
}
