#pragma once
// Step 2's tuner: how alike documents must be to share a group. The slider moves in whole percentages; the
// groups follow while it moves, at most once per interval, and the value it settles on always wins.
#include <QFrame>

class QLabel;
class QSlider;
class QTimer;

namespace tramelo::gui {

class TunePanel : public QFrame {
    Q_OBJECT

public:
    explicit TunePanel(QWidget* parent = nullptr);

    // The threshold the slider shows, as a fraction.
    double threshold() const;
    // Nothing that changes what an operation works on can be touched while it runs.
    void set_busy(bool busy);
    // Forgets a pending re-grouping: the result it was for is gone.
    void drop_pending();
    // Asks now for the re-grouping still pending, so that what follows works on what the label says.
    void settle();

    static constexpr int REGROUP_INTERVAL_MS = 100;

signals:
    // The slider's value should become the groups' threshold.
    void threshold_chosen(double threshold);

private:
    void _update_label(int value);
    void _choose_now();

    QSlider* _slider = nullptr;
    QLabel* _value = nullptr;
    // Coalesces re-grouping while the slider moves: at most one per interval, and the last value wins.
    QTimer* _timer = nullptr;
};

}  // namespace tramelo::gui
