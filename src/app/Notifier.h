// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <QString>

class Notifier {
public:
    virtual ~Notifier() = default;
    // Never blocks and never fails: without a bus or a service the notice is dropped.
    virtual void notify(const QString& summary, const QString& body) = 0;
};

class DesktopNotifier : public Notifier {
public:
    void notify(const QString& summary, const QString& body) override;
};
