/*
 * Turns double-clicks on the main form's sensor controls, and one shortcut, into a sensor index
 * sent out by signal. The constructor hooks this object in as event filter; eventFilter then asks
 * sensorClicked which row was hit, while the shortcut asks sensorWithFocus. It keeps no state
 * beyond the reference to the form, which must outlive it.
 */
#include "app/TrendLauncher.h"

#include "app/MyMain.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QShortcut>
#include <QTableWidget>

TrendLauncher::TrendLauncher(TForm1& form)
    : form_(form)
{
    installHints();
    addShortcut();
}

void TrendLauncher::installHints()
{
    const QString hint = QStringLiteral("Double-click a sensor, or press %1, for its trend window")
                             .arg(QString::fromLatin1(kTrendShortcut));
    form_.GridSensors->viewport()->installEventFilter(this);
    form_.GridSensors->installEventFilter(this);
    form_.GridSensors->setAccessibleDescription(hint);
    for (int i = 0; i < kSensorRows; ++i) {
        for (QLabel* label : { form_.SName[i], form_.Display_S[i] }) {
            label->installEventFilter(this);
            label->setAccessibleDescription(hint);
        }
    }
}

void TrendLauncher::addShortcut()
{
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(kTrendShortcut)), &form_);
    shortcut->setObjectName(QStringLiteral("TrendShortcut"));
    // The form owns the shortcut, but with this object as context the connection ends when the
    // launcher is destroyed.
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (const std::optional<int> sensor = sensorWithFocus())
            emit openRequested(*sensor);
        else
            emit reopenRequested();
    });
}

std::optional<int> TrendLauncher::sensorWithFocus() const
{
    // A window remembers its focus child even while it is inactive.
    QWidget* focus = form_.focusWidget();
    for (int i = 0; i < kSensorRows; ++i) {
        if (focus == form_.CB_S[i] || focus == form_.Offset_S[i] || focus == form_.Mult_S[i]
            || focus == form_.Unit_S[i])
            return i;
    }
    return std::nullopt;
}

bool TrendLauncher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return false;
    const std::optional<int> sensor = sensorClicked(watched, *static_cast<QMouseEvent*>(event));
    if (sensor)
        emit openRequested(*sensor);
    // True swallows the double-click, so the control itself does not act on it; one that hits no
    // sensor goes on as usual.
    return sensor.has_value();
}

std::optional<int> TrendLauncher::sensorClicked(QObject* watched, const QMouseEvent& event) const
{
    QTableWidget* grid = form_.GridSensors;
    if (watched == grid->viewport() || watched == grid) {
        QPoint pos = event.position().toPoint();
        // rowAt counts from the viewport's top. With a viewport 24 pixels below the table's top, y
        // 30 becomes 6.
        if (watched == grid)
            pos = grid->viewport()->mapFrom(grid, pos);
        const int row = grid->rowAt(pos.y());
        if (row >= 0 && row < kSensorRows)
            return row;
        return std::nullopt;
    }
    for (int i = 0; i < kSensorRows; ++i) {
        if (watched == form_.SName[i] || watched == form_.Display_S[i])
            return i;
    }
    return std::nullopt;
}
