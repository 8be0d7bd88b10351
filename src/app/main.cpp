#include "app/MyMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    auto form = std::make_unique<TForm1>();
    form->show();
    const int rc = QApplication::exec();
    // Destroying the window saves the settings while the clients and timers still exist.
    form.reset();
    return rc;
}
