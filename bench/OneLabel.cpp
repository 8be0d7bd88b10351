// The baseline of the start-up benchmark: the least a Qt Widgets window is, one label.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Quorix 4600 Monitor"));
    label.show();
    return QApplication::exec();
}
