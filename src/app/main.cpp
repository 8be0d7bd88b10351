#include "app/MyMain.h"
#include "app/Trends.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    auto form = std::make_unique<TForm1>();
    // The history, the trend window and the notifications, beside the main window.
    auto trends = std::make_unique<Trends>(*form);
    form->show();
    const int rc = QApplication::exec();
    trends.reset();
    // Destroying the window saves the settings while the clients and timers still exist.
    form.reset();
    return rc;
}
