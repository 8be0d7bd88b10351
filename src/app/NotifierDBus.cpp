#include "app/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, time-out (-1: the server's)
    call << QStringLiteral("Quorix 4600 Monitor") << 0u << QStringLiteral("quorix4600-monitor")
         << summary << body << QStringList() << QVariantMap() << -1;
    // Sent without waiting for the reply: the window must not wait on the desktop.
    bus.send(call);
}
