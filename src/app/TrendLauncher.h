// How the user gets from the main window to a sensor's trend window: a double-click on its row in
// the sensor table, on its name or on its display value, or the shortcut, which picks the sensor
// whose display row has the focus. The controls tell screen readers so.
#pragma once

#include <QObject>
#include <optional>

class QMouseEvent;
class TForm1;

// The key that opens the trend window of the sensor whose display row has the focus.
inline constexpr const char* kTrendShortcut = "Ctrl+T";

class TrendLauncher : public QObject {
    Q_OBJECT

public:
    // Watches `form`'s controls and adds the shortcut to it.
    explicit TrendLauncher(TForm1& form);

    // The display row 0..7 whose check box or edits have the focus.
    std::optional<int> sensorWithFocus() const;

signals:
    void openRequested(int sensor);
    // The shortcut while no display row has the focus: the sensor opened last.
    void reopenRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installHints();
    void addShortcut();
    std::optional<int> sensorClicked(QObject* watched, const QMouseEvent& event) const;

    TForm1& form_;
};
