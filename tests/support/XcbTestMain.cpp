// One QApplication for every test of a binary, on the xcb platform of an Xvfb of its own: for
// the tests of what comes over a real X connection. Needs no display from outside.
#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XvfbDisplay display;
    if (!display.running()) {
        std::fprintf(stderr, "%s\n", display.error().c_str());
        return 1;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XAUTHORITY");
    // No session bus either: on xcb Qt's accessibility bridge would look for the desktop's.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QLocale::setDefault(QLocale::c());
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
