/*
 * Moves text between the program's Windows-1252 byte strings and Qt's UTF-16 widgets. The setters
 * convert first and compare as QString, so they touch a widget only when its text differs.
 */
#include "app/WidgetText.h"

#include "text/Win1252.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

QString toQString(const std::string& bytes)
{
    std::u16string u = cp1252::toUtf16(bytes);
    // The explicit length keeps a NUL byte inside the text from cutting it short.
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

std::string fromQString(const QString& text)
{
    return cp1252::fromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

std::string textOf(const QLineEdit* edit)
{
    return fromQString(edit->text());
}

void setText(QLineEdit* edit, const std::string& text)
{
    QString q = toQString(text);
    if (edit->text() != q)
        edit->setText(q);
}

void setCaption(QLabel* label, const std::string& text)
{
    QString q = toQString(text);
    if (label->text() != q) {
        label->setText(q);
        // Setting the text does not resize a label outside a layout, so it is fitted here.
        label->adjustSize();
    }
}

void setCaption(QPushButton* button, const std::string& text)
{
    QString q = toQString(text);
    if (button->text() != q)
        button->setText(q);
}

void setCell(QTableWidget* grid, int column, int row, const std::string& text)
{
    QString q = toQString(text);
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        // A cell has no item until its first write; the grid takes ownership of the new one.
        grid->setItem(row, column, new QTableWidgetItem(q));
    } else if (item->text() != q) {
        item->setText(q);
    }
}

std::string cellText(const QTableWidget* grid, int column, int row)
{
    const QTableWidgetItem* item = grid->item(row, column);
    // A cell never written reads as empty text.
    return item ? fromQString(item->text()) : std::string();
}
