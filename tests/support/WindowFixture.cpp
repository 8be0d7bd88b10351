/*
 * Gives each test clean module state and a working directory of its own, so relative paths land in
 * the temporary folder. SetUp changes directory before a test can open a window, and TearDown
 * destroys the window before it changes back. Tests turn the event loop themselves through the
 * process functions.
 */
#include "support/WindowFixture.h"

#include "support/ModuleState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <fstream>
#include <sstream>
#include <unistd.h>

void WindowFixture::SetUp()
{
    resetModuleState();
    ASSERT_TRUE(tempDir.isValid());
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Kept for TearDown, which must leave the temporary directory before it is removed.
    previousDir = cwd;
    ASSERT_EQ(::chdir(dir().c_str()), 0);
}

void WindowFixture::TearDown()
{
    form.reset();
    ASSERT_EQ(::chdir(previousDir.c_str()), 0);
}

TForm1& WindowFixture::openWindow(FileSystem* files)
{
    // Destroyed first on purpose: assignment alone would build the new window while the old one
    // still lived.
    form.reset();
    form = std::make_unique<TForm1>(std::make_unique<RecordingDialogs>(dialogs), files);
    return *form;
}

void WindowFixture::writeFile(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(dir() + "/" + name, std::ios::binary);
    out << bytes;
}

std::string WindowFixture::readFile(const std::string& name) const
{
    std::ifstream in(dir() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WindowFixture::processUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // Asked once more, as the last round of events may have met the condition just as time ran
    // out.
    return done();
}

void WindowFixture::processFor(int ms)
{
    processUntil([] { return false; }, ms);
}

void WindowFixture::settle()
{
    QCoreApplication::processEvents();
}
