#include "app/MyMain.h"

#include "app/InputBarrier.h"
#include "app/WidgetText.h"
#include "device/DeviceConnections.h"
#include "files/SettingsFile.h"
#include "text/Errors.h"
#include "views/SensorDisplay.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

TForm1* Form1 = nullptr;
namespace {

QTimer* pollTimer(QObject* parent, const char* name)
{
    auto* t = new QTimer(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(kPollIntervalMs);
    // Ticks that fall due while a poll blocks are merged into one by the event loop.
    t->setTimerType(Qt::CoarseTimer);
    return t;
}

} // namespace

void TForm1::readDecimalSeparator()
{
    // The default locale is the system's unless the application chose another.
    const QString point = QLocale().decimalPoint();
    const std::string bytes = point.isEmpty() ? std::string() : fromQString(point.left(1));
    decimalSeparator_ = bytes.empty() || bytes[0] == '?' ? '.' : bytes[0];
}

std::optional<long double> TForm1::sensorCorrection(int row) const
{
    if (!CB_S[row]->isChecked())
        return std::nullopt;
    try {
        return ::sensorCorrection(textOf(Offset_S[row]), textOf(Mult_S[row]), decimalSeparator_);
    } catch (const Error&) {
        return std::nullopt;
    }
}

TForm1::TForm1(std::unique_ptr<Dialogs> dialogs, FileSystem* files)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<MessageBoxDialogs>())
    , files_(files ? *files : FileSystem::system())
{
    Form1 = this;
    readDecimalSeparator();
    buildLayout();
    TimerRF4600 = pollTimer(this, "TimerRF4600");
    TimerQuorix4600 = pollTimer(this, "TimerQuorix4600");
    connect(TimerRF4600, &QTimer::timeout, this, &TForm1::TimerRF4600Timer);
    connect(TimerQuorix4600, &QTimer::timeout, this, &TForm1::TimerQuorix4600Timer);
    connect(BtnConnectRF4600, &QPushButton::clicked, this,
        [this] { runHandler(Panel::None, [this] { BtnConnectRF4600Click(); }); });
    connect(BtnConnectQuorix4600, &QPushButton::clicked, this,
        [this] { runHandler(Panel::None, [this] { BtnConnectQuorix4600Click(); }); });
    inputBarrier_ = std::make_unique<InputBarrier>();
    runHandler(Panel::None, [this] { FormCreate(); });
}

TForm1::~TForm1()
{
    TimerRF4600->stop();
    TimerQuorix4600->stop();
    runHandler(Panel::None, [this] { FormDestroy(); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    GridRFPlugs->setColumnWidth(0, 300);
    GridRFPlugs->setColumnWidth(1, 50);
    GridSensors->setColumnWidth(0, 200);
    for (int c = 1; c <= 6; ++c)
        GridSensors->setColumnWidth(c, 50);
    loadSettingsFile(
        kSettingsFileName, [this](int n, const std::string& value) { applySettingsLine(n, value); },
        files_);
}

void TForm1::FormDestroy()
{
    saveSettingsFile(kSettingsFileName, settingsLines(), files_);
}

QLineEdit* TForm1::settingsEdit(int n) const
{
    if (n == 1)
        return IP_RF4600;
    if (n == 2)
        return IP_Quorix4600;
    if (n >= 11 && n <= 18)
        return Offset_S[n - 11];
    if (n >= 19 && n <= 26)
        return Mult_S[n - 19];
    if (n >= 27 && n <= 34)
        return Unit_S[n - 27];
    return nullptr;
}

std::vector<std::string> TForm1::settingsLines() const
{
    std::vector<std::string> lines;
    lines.reserve(kSettingsLineCount);
    for (int n = 1; n <= kSettingsLineCount; ++n) {
        QLineEdit* e = settingsEdit(n);
        if (!e) {
            lines.emplace_back(CB_S[n - 3]->isChecked() ? "TRUE" : "FALSE");
            continue;
        }
        // A line too long for its field goes back as it came, unless the user has edited it.
        const auto kept = overlongLines_.find(n);
        lines.push_back(
            kept != overlongLines_.end() && !e->isModified() ? kept->second : textOf(e));
    }
    return lines;
}

void TForm1::applySettingsLine(int n, const std::string& value)
{
    if (n >= 3 && n <= 10) {
        CB_S[n - 3]->setChecked(value == "TRUE");
        return;
    }
    QLineEdit* e = settingsEdit(n);
    if (!e)
        return;
    setText(e, value);
    if (value.size() > static_cast<size_t>(e->maxLength()))
        overlongLines_[n] = value;
    else
        overlongLines_.erase(n);
}

namespace {

// Holds a panel's error box open for as long as it lives, whatever the dialog raises.
class OpenBox {
public:
    explicit OpenBox(bool& open)
        : open_(open)
    {
        open_ = true;
    }
    ~OpenBox() { open_ = false; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

private:
    bool& open_;
};

} // namespace

void TForm1::showError(Panel panel, const std::string& message)
{
    OpenBox open(errorBoxOpen_[static_cast<int>(panel)]);
    // The handler that failed has nowhere else to report to, and nothing may cross the event
    // loop: a box that could not be shown is written to the log.
    if (const std::optional<std::string> failure
        = failureOf([&] { dialogs_->showError(errorDisplayText(message)); }))
        qWarning("The error box could not be shown (%s): %s", failure->c_str(), message.c_str());
}

void TForm1::setInputBarrier(std::unique_ptr<InputBarrier> barrier)
{
    inputBarrier_ = std::move(barrier);
}

void TForm1::runPoll(Panel panel, PanelPollOutcome (*poll)())
{
    // A poll blocks the thread; a click or a close request made meanwhile waits in the window
    // system and must take effect before the poll's error box, which, being modal, would
    // swallow it. Running events from here (processEvents) would run that click's handler, or
    // the connection test or export it starts, nested inside this unfinished handler, and
    // would see only what the platform plugin had turned into Qt events by then. So the poll
    // returns to the event loop first: its failure waits, holding back every other poll, until
    // the input there when it ended has been delivered, and its box opens only if that input
    // neither toggled the panel nor closed the window. Nothing inside a poll runs the event
    // loop, so no tick can start a second poll meanwhile.
    if (failureWaiting_ || errorBoxOpen_[static_cast<int>(panel)])
        return;
    if (pollObserver_)
        pollObserver_->pollStarted(panel);
    // The poll routine says what each of its steps did; it raises nothing.
    const PanelPollOutcome outcome = poll();
    if (pollObserver_)
        pollObserver_->pollFinished(panel, outcome);
    if (!outcome.failed())
        return;
    failureWaiting_ = true;
    const int ticket = ++failureTicket_;
    auto show = [this, panel, ticket, toggles = toggles_[static_cast<int>(panel)],
                    message = outcome.failure.message] {
        if (failureWaiting_ && ticket == failureTicket_)
            showPollFailure(panel, toggles, message);
    };
    inputBarrier_->after(show);
    // Should the window system never hand the barrier's message back, the box comes late
    // rather than never, and the polls go on.
    QTimer::singleShot(barrierWaitMs_, this, show);
}

void TForm1::showPollFailure(Panel panel, int toggles, const std::string& message)
{
    failureWaiting_ = false;
    if (closing_ || toggles != toggles_[static_cast<int>(panel)])
        return;
    showError(panel, message);
}

void TForm1::TimerRF4600Timer()
{
    runPoll(Panel::RF4600, Read4600RF);
}

void TForm1::TimerQuorix4600Timer()
{
    runPoll(Panel::Quorix4600, ReadQuorix4600);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    QWidget::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        readDecimalSeparator();
    QWidget::changeEvent(event);
}
