#pragma once
// The application's only window: choose a folder (step 1), review the groups (step 2), organise (step 3).
// A thin shell: the session holds what the window works on and runs the operations, the three step panels
// hold their controls, and the window lays them out, shows the result, takes drops and closes.
#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tramelo/core/records/models.hpp"
#include "tramelo/gui/handles.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/session.hpp"

class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QWidget;
class QVBoxLayout;

namespace tramelo::gui {

class ConfirmBar;
class ResultPanel;
class SourcePanel;
class TunePanel;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The product name with its second half in the current accent colour; read the palette at each call,
    // so the text must be rebuilt after a change of theme.
    static QString title_html();

    // Chooses `folder` and starts its analysis at once, as when the program is opened on a folder.
    void open_folder(const QString& folder);

    Session& session() { return *_session; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Enter presses the focused button, and nothing else: no key meant for one control starts an analysis
    // or throws a result away.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Never abandons a running operation: the window waits for it and closes afterwards.
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_header(QVBoxLayout* root);
    void _connect_session();
    void _add_shortcuts();

    void _choose_folder();
    void _set_folder(const QString& folder);
    void _start_analyze();
    // F5: analyses the folder again, after asking when that would replace a result on show.
    void _analyze_again();
    // An option that changes what an analysis finds was changed while a result is on show.
    void _on_options_changed();
    void _organize();
    // Asks the running operation to stop.
    void _cancel();
    // The stop has been asked for: the cancel button has done its part and the status says so.
    void _show_cancelling();
    // Undo: of the window's last organisation, or of one whose report the user picks. Both show what will
    // be done and ask first, as organising does.
    void _undo_last();
    void _choose_undo_record();

    // The session's signals.
    void _on_started(Operation operation);
    void _on_progressed(const QString& text, int value, int maximum);
    void _on_ended();
    void _on_analysis_dropped();
    // An analysis that did not finish: back to the result it would have replaced, as it was left, or to
    // the empty state.
    void _show_previous_result();
    // The empty state, naming the chosen folder when there is one.
    void _show_empty_state();
    void _on_organized(const OrganizeResultPtr& result);
    void _on_undo_planned(const UndoPlanPtr& plan);
    void _on_undone(const UndoResultPtr& result);
    void _on_model_downloaded();
    void _on_failed(Operation operation, const QString& message, bool stopped);

    // Enables or disables every control for the start or the end of an operation.
    void _set_controls_busy(bool busy);
    // Closes the window when a close was asked for during the operation that just ended.
    void _close_if_pending();

    // Step 2: rebuilds the chips, the engine's name, the cards, the tune panel and the confirmation
    // sentence from the held result; every render starts from empty. With `same_result`, the result is the
    // one already on show, and the list keeps its folds and its place.
    void _render_result(bool same_result = false);
    // The marks of documents kept apart, listed for removal; the groups follow what was removed.
    void _open_marks();
    // Carries out a decision asked for from the result list, asking for a folder's new name.
    void _on_action(RowAction action, int group, const QString& document, const QString& other);
    // Renders the held result again (new colours, or the loose documents' option changed), keeping the
    // status line and which panels show.
    void _rerender_keeping_flow_state();
    // Rebuilds the rich text that carries colours after the theme has been refreshed.
    void _on_color_scheme_changed();
    // The box that ends an organisation or an undo: information when everything went as asked, otherwise
    // a warning that names the first files concerned and why.
    void _show_outcome(const QString& done_title, const QString& warning_title, const QString& message,
                       const std::vector<std::pair<std::filesystem::path, std::string>>& problems,
                       bool report_failed, bool offer_places = false);
    // The desktop's own application opens what the last organisation made.
    void _open_organised_folder();
    void _open_report();

    Session* _session = nullptr;

    QWidget* _header = nullptr;
    QLabel* _title = nullptr;
    SourcePanel* _source = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _reanalyse = nullptr;
    ResultPanel* _results = nullptr;
    // The results panel's tuner.
    TunePanel* _tune = nullptr;
    ConfirmBar* _confirm = nullptr;
    // What the last organisation made: its output folder and its report; empty when unknown.
    QString _organised_folder;
    QString _organised_report;
    // Set when the user closed the window during an operation: it closes once the operation has ended.
    bool _close_pending = false;
};

}  // namespace tramelo::gui
