// The main window for a benchmark: on the offscreen platform, shown, with its settings file read
// and written in a temporary folder of its own.
#pragma once

#include "app/MyMain.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

class OffscreenWindow {
public:
    // `argc` must live as long as the window (Qt keeps a reference to it).
    OffscreenWindow(int& argc, char** argv)
        : app_(argc, argv)
    {
        QDir::setCurrent(dir_.path());
        form_ = std::make_unique<TForm1>();
        form_->show();
    }
    TForm1& form() { return *form_; }

private:
    struct OffscreenPlatform {
        OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 0); }
    } platform_;
    QApplication app_;
    QTemporaryDir dir_;
    std::unique_ptr<TForm1> form_; // last: it goes first, saving into the folder
};
