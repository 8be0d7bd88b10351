// Renders the main window to a PNG, optionally after connecting both panels to devices given as
// ADDR:PORT (the simulator, say), so that docs and reviews show the real window.
//   window-screenshot OUT.png [--rf ADDR:PORT] [--meter ADDR:PORT] [--wait MS]
#include "app/MyMain.h"
#include "app/WidgetText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool splitHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(std::stoi(text.substr(colon + 1)));
    return true;
}

void connectPanel(
    QLineEdit* address, HttpClient& client, QPushButton* button, const std::string& target)
{
    std::string host;
    uint16_t port = 0;
    if (!splitHostPort(target, host, port)) {
        std::fprintf(stderr, "expected ADDR:PORT, got %s\n", target.c_str());
        std::exit(2);
    }
    setText(address, host);
    client.setPort(port);
    button->click();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [--rf ADDR:PORT] [--meter ADDR:PORT] [--wait MS]\n",
            argv[0]);
        return 2;
    }
    std::string rf, meter;
    int waitMs = 2500;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rf"))
            rf = argv[i + 1];
        else if (!std::strcmp(argv[i], "--meter"))
            meter = argv[i + 1];
        else if (!std::strcmp(argv[i], "--wait"))
            waitMs = std::atoi(argv[i + 1]);
    }
    TForm1 form;
    form.show();
    if (!rf.empty())
        connectPanel(form.IP_RF4600, form.IdHTTP1, form.BtnConnectRF4600, rf);
    if (!meter.empty())
        connectPanel(form.IP_Quorix4600, form.IdHTTP2, form.BtnConnectQuorix4600, meter);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
