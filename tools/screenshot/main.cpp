// Renders the main window to a PNG, optionally after connecting both panels to devices given as
// ADDR:PORT (the simulator, say), so that docs and reviews show the real window.
//   window-screenshot OUT.png [--rf ADDR:PORT] [--meter ADDR:PORT] [--wait MS] [--trend OUT2.png]
// With --trend it then renders the trend window too, on its hour range, after an hour of the
// simulator's meter documents has gone through the window's own take-and-record path on a
// clock of its own (an hour of real polls would take an hour).
#include "Simulator.h"
#include "app/MyMain.h"
#include "app/TrendWindow.h"
#include "app/Trends.h"
#include "app/WidgetText.h"
#include "device/DeviceDocument.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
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

bool renderTrend(TForm1& form, Trends& trends, const std::string& out)
{
    form.TimerQuorix4600->stop();
    form.TimerRF4600->stop();
    using namespace std::chrono;
    // The hour goes on from the polls already recorded, so its clock runs ahead of the wall's.
    int64_t now
        = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + 1000;
    const int64_t end = now + 3600 * 1000;
    trends.setClock([&now] { return now; });
    for (int s = 0; s <= 3600; ++s, now += 1000) {
        DeviceXml = sim::meterDocument(s, static_cast<long>(now / 1000));
        TakeQuorix4600();
        form.showQuorix4600();
        try {
            form.refreshSensorDisplay();
        } catch (...) {
        }
        trends.recordSensors();
    }
    now = end;
    TrendWindow* w = trends.openWindow(0);
    w->setRangeMs(kTrendRangesMs[1]);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    w->refresh();
    QApplication::processEvents();
    if (!w->grab().save(QString::fromLocal8Bit(out.c_str()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return false;
    }
    return true;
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
    std::string rf, meter, trend;
    int waitMs = 2500;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rf"))
            rf = argv[i + 1];
        else if (!std::strcmp(argv[i], "--meter"))
            meter = argv[i + 1];
        else if (!std::strcmp(argv[i], "--trend"))
            trend = argv[i + 1];
        else if (!std::strcmp(argv[i], "--wait"))
            waitMs = std::atoi(argv[i + 1]);
    }
    TForm1 form;
    Trends trends(form);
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
    if (!trend.empty())
        return renderTrend(form, trends, trend) ? 0 : 1;
    return 0;
}
