// Records every desktop notification instead of sending it.
#pragma once

#include "app/Notifier.h"

#include <QString>
#include <utility>
#include <vector>

struct Notices {
    std::vector<std::pair<QString, QString>> sent; // summary, body
};

class RecordingNotifier : public Notifier {
public:
    explicit RecordingNotifier(Notices& notices)
        : notices_(notices)
    {
    }
    void notify(const QString& summary, const QString& body) override
    {
        notices_.sent.emplace_back(summary, body);
    }

private:
    Notices& notices_;
};
