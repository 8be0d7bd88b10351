// One QApplication for every test of a binary, on the offscreen platform: no display needed.
#include "support/TestPlatform.h"

#include <QApplication>
#include <QLocale>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setEnvironment("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Captions in the tests are written with '.', whatever the developer's own locale is.
    QLocale::setDefault(QLocale::c());
    return RUN_ALL_TESTS();
}
