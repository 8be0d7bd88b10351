// A main window in a fresh temporary working directory, with recorded message boxes.
#pragma once

#include "app/MyMain.h"
#include "support/RecordingDialogs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window (FormCreate runs); an open one is destroyed first (FormDestroy runs).
    TForm1& openWindow(FileSystem* files = nullptr);
    void closeWindow() { form.reset(); }

    std::string dir() const { return tempDir.path().toStdString(); }
    void writeFile(const std::string& name, const std::string& bytes) const;
    std::string readFile(const std::string& name) const;

    // Runs the event loop until `done` holds or timeoutMs passes; returns `done()`.
    static bool processUntil(const std::function<bool()>& done, int timeoutMs);
    static void processFor(int ms);
    // Runs what the last handler left to the event loop: the box of a poll that failed, which
    // opens after the input that came while the poll blocked.
    static void settle();

    QTemporaryDir tempDir;
    std::string previousDir;
    DialogLog dialogs;
    std::unique_ptr<TForm1> form;
};
