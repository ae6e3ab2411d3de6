#pragma once
// Step 2: what the analysis found. The counts as chips, those that count a part of the list taking the user
// to it; the tuner of how alike documents must be; a search by name and the groups' order; and the groups.
// Before any result, the empty state that invites a folder, by click or by drop.
#include <QPointer>
#include <QWidget>

#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/gui/comparison_view.hpp"
#include "tramelo/gui/result_view.hpp"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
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
    // can be re-grouped, also when the threshold left no group, so that it can be lowered again. The search
    // and the order stay; with `same_result` (the result shown again, in new colours or with another choice
    // about the loose documents) the cards also keep their folds and the list its place.
    void show_summary(core::ResultSummary summary, bool regroupable, bool same_result = false);
    // Takes away the chips, the tuner, the search and the groups (or the empty state).
    void clear();
    // Scrolls the list to where `section` starts (unfolding the loose card, or the card of the first clone),
    // ending a search that hides it, and puts the keyboard there.
    void go_to(core::ChipSection section);
    // The invitation to choose a folder; once `chosen` names one, it says so and points to the next step.
    void show_empty_state(const QString& chosen = {});
    // In place of the groups: `text`, and a button named `action` that accepts what it offers.
    void show_offer(const QString& text, const QString& action);
    void scroll_to_top();
    // Marks the drop zone while a folder is dragged over the window; nothing when it is not on show.
    void set_drop_highlight(bool active);
    // Opens «¿Qué cambió?» on a group card (by its place in the summary): from a document's row (`row`), that
    // document against the version before it; otherwise (-1) the group's first two versions. One such window
    // at a time: a new one takes the place of the one open.
    void open_comparison(int card, int row);
    ComparisonView* comparison() const { return _comparison; }

signals:
    // The drop zone was pressed: the user wants to pick a folder.
    void choose_requested();
    // The button of the offer on show was pressed.
    void offer_accepted();
    // A decision about a group or one of its documents, by the group's place in the result and the paths of
    // the document and of the other document it is kept apart from (empty where they do not apply).
    void action_requested(tramelo::gui::RowAction action, int group, const QString& document, const QString& other);

private:
    void _clear_results();

    QHBoxLayout* _chips = nullptr;
    TunePanel* _tune = nullptr;
    // Above the list, while it shows cards: the step's heading (with groups), the search by name and the
    // groups' order (with two groups or more).
    QWidget* _tools = nullptr;
    QLabel* _step = nullptr;
    QLineEdit* _search = nullptr;
    QComboBox* _sort = nullptr;
    // The results take the window's remaining height: the empty state and its messages in a scroll area,
    // or the groups in the result list.
    QStackedWidget* _stack = nullptr;
    QScrollArea* _area = nullptr;
    QVBoxLayout* _area_layout = nullptr;
    ResultView* _view = nullptr;
    // The drop zone while it is in the results area; null once the results area has been cleared.
    QPointer<QPushButton> _drop_zone;
    QPointer<ComparisonView> _comparison;
};

}  // namespace tramelo::gui
