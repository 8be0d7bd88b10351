// Records every message box instead of showing it. `whileOpen` runs as long as a box would stay
// open, so a test can let timers tick inside it as they would in a real box's event loop.
#pragma once

#include "app/Dialogs.h"

#include <functional>
#include <string>
#include <vector>

struct DialogLog {
    struct Box {
        enum Kind { Information, Error } kind;
        std::string text; // UTF-8
    };
    std::vector<Box> boxes;
    std::function<void(const Box&)> whileOpen;
    int open = 0;
    int mostOpenAtOnce = 0;

    std::vector<std::string> texts(Box::Kind kind) const;
};

class RecordingDialogs : public Dialogs {
public:
    explicit RecordingDialogs(DialogLog& log)
        : log_(log)
    {
    }
    void showInformation(const std::string& text) override
    {
        record(DialogLog::Box::Information, text);
    }
    void showError(const std::string& text) override { record(DialogLog::Box::Error, text); }

private:
    void record(DialogLog::Box::Kind kind, const std::string& text);
    DialogLog& log_;
};
