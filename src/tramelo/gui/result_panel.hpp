#pragma once
// Step 2: what the analysis found. The counts as chips, the tuner of how alike documents must be, and the
// groups; before any result, the empty state that invites a folder, by click or by drop.
#include <QPointer>
#include <QWidget>

#include "tramelo/core/presentation/summary.hpp"

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tramelo::gui {

class ResultView;
class TunePanel;

class ResultPanel : public QWidget {
    Q_OBJECT

public:
    explicit ResultPanel(QWidget* parent = nullptr);

    TunePanel* tune() const { return _tune; }
    // Shows `summary`'s chips and groups in place of whatever was there; the tuner shows when the result
    // can be re-grouped, also when the threshold left no group, so that it can be lowered again.
    void show_summary(core::ResultSummary summary, bool regroupable);
    // Takes away the chips, the tuner and the groups (or the empty state).
    void clear();
    // The invitation to choose a folder; once `chosen` names one, it says so and points to the next step.
    void show_empty_state(const QString& chosen = {});
    // In place of the groups: `text`, and a button named `action` that accepts what it offers.
    void show_offer(const QString& text, const QString& action);
    void scroll_to_top();
    // Marks the drop zone while a folder is dragged over the window; nothing when it is not on show.
    void set_drop_highlight(bool active);

signals:
    // The drop zone was pressed: the user wants to pick a folder.
    void choose_requested();
    // The button of the offer on show was pressed.
    void offer_accepted();

private:
    void _clear_results();

    QHBoxLayout* _chips = nullptr;
    TunePanel* _tune = nullptr;
    // The results take the window's remaining height: the empty state and its messages in a scroll area,
    // or the groups in the result list.
    QStackedWidget* _stack = nullptr;
    QScrollArea* _area = nullptr;
    QVBoxLayout* _area_layout = nullptr;
    ResultView* _view = nullptr;
    // The drop zone while it is in the results area; null once the results area has been cleared.
    QPointer<QPushButton> _drop_zone;
};

}  // namespace tramelo::gui
