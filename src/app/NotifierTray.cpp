#include "app/Notifier.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !qApp)
        return;
    // One icon for the run, shown from the first notice on: the tray's balloons need one.
    static QSystemTrayIcon* icon = [] {
        auto* tray = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        tray->setToolTip(QStringLiteral("Quorix 4600 Monitor"));
        tray->show();
        return tray;
    }();
    icon->showMessage(summary, body, QSystemTrayIcon::Information);
}
