/*
 * Shows both kinds of message through one modal box routine, which converts the text, makes long
 * words breakable and titles the box with the program's name. The box adds no full stop to an
 * error: the caller runs the text through the helper for that first.
 */
#include "app/Dialogs.h"

#include "app/WidgetText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

// Qt wraps only between words; a long host name has none. Zero-width spaces inside words longer
// than this let such a word wrap too, without changing what the box shows.
constexpr int kLongestUnbrokenWord = 32;

QString breakableText(const QString& text)
{
    QString out;
    int run = 0;
    for (QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        // A word of 40 characters gets its break before the 33rd, which then counts as the first
        // of the next run.
        if (run > kLongestUnbrokenWord) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

void showBox(QMessageBox::Icon icon, const std::string& text)
{
    QMessageBox box(
        icon, toQString(applicationTitle()), breakableText(toQString(text)), QMessageBox::NoButton);
    // Left to guess the format, Qt could show a message holding tags as rich text.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Long texts wrap at half the screen width.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setWordWrap(true);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            label->setMaximumWidth(screen->availableGeometry().width() / 2);
    }
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void MessageBoxDialogs::showInformation(const std::string& text)
{
    showBox(QMessageBox::NoIcon, text);
}

void MessageBoxDialogs::showError(const std::string& text)
{
    showBox(QMessageBox::Critical, text);
}

std::string errorDisplayText(const std::string& message)
{
    // Without the cast, bytes from 0x80 up could be negative and miss their "."; "Failed!" stays
    // as it is, since '!' sorts before '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string applicationTitleFromPath(const std::string& path)
{
    // With no '/' in the path, npos + 1 wraps to 0 and the whole path is kept.
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    for (size_t i = 1; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            name[i] = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

const std::string& applicationTitle()
{
    // The first call fixes the title, so the application object must exist by then.
    static const std::string title
        = applicationTitleFromPath(fromQString(QCoreApplication::applicationFilePath()));
    return title;
}
