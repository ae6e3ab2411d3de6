#pragma once
// The application's only window: choose a folder (step 1), review the groups (step 2), organise (step 3).
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "tramelo/core/models.hpp"
#include "tramelo/core/pipeline.hpp"
#include "tramelo/core/summary.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/worker.hpp"

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QThread;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace tramelo::gui {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The product name with its second half in the current accent colour; read the palette at each call,
    // so the text must be rebuilt after a change of theme.
    static QString _title_html();

    // Chooses `folder` and starts its analysis at once, as when the program is opened on a folder.
    void open_folder(const QString& folder);

    // Everything below belongs to the interface thread. The widgets are kept because the analyse and
    // organise flows and the result view read or change them; every other widget belongs to its parent.
    QLabel* title_label = nullptr;
    QLabel* folder_label = nullptr;
    QPushButton* choose_btn = nullptr;
    QPushButton* options_toggle = nullptr;
    QFrame* options_panel = nullptr;
    QCheckBox* recursive_cb = nullptr;
    QCheckBox* semantic_cb = nullptr;
    // In the advanced options while the sentence model is missing: fetches it, the one use of the network.
    QPushButton* download_model_btn = nullptr;
    QPushButton* analyze_btn = nullptr;
    // Shown while an operation runs; asks it to stop.
    QPushButton* cancel_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QHBoxLayout* chips_row = nullptr;
    QFrame* tune_frame = nullptr;
    QSlider* threshold_slider = nullptr;
    QLabel* threshold_value = nullptr;
    // The results take the window's remaining height: the empty state and its messages in a scroll area,
    // or the groups in the result list.
    QStackedWidget* results_stack = nullptr;
    QScrollArea* results_area = nullptr;
    QWidget* results_holder = nullptr;
    QVBoxLayout* results_layout = nullptr;
    ResultView* results_view = nullptr;
    QFrame* confirm_frame = nullptr;
    QLabel* confirm_label = nullptr;
    QCheckBox* ungrouped_cb = nullptr;
    QRadioButton* move_radio = nullptr;
    QRadioButton* copy_radio = nullptr;
    QPushButton* organize_btn = nullptr;
    // After an organisation that left a report: puts everything back.
    QPushButton* undo_btn = nullptr;
    // In the advanced options: undoes the organisation recorded in a report the user picks.
    QPushButton* undo_open_btn = nullptr;

    // The folder chosen last, by dialog, drop zone or drop.
    std::optional<std::filesystem::path> _folder;
    // The last successful analysis; shared, because it arrives from a worker thread as a signal argument.
    std::shared_ptr<core::AnalysisResult> _result;
    // The single slot for a background operation: its thread and the worker living in it.
    QThread* _thread = nullptr;
    QObject* _worker = nullptr;
    // The drop zone while it is in the results area; null once the results area has been cleared.
    QPointer<QPushButton> _drop_zone;
    // Asks the running operation to stop; a fresh one for each operation.
    std::stop_source _stop;
    // The folder the running or last analysis was started on: a result for another folder is dropped.
    std::optional<std::filesystem::path> _analyzed_folder;
    // Set once the held result has been organised by moving: its sources are gone, so organising it
    // again could only fail. A new analysis clears it.
    bool _moved = false;
    // Set once the held result has been organised: the bar then says what was done, whatever redraws it.
    bool _organised = false;
    // The report of the organisation this window carried out last, which "Deshacer" undoes.
    std::optional<std::filesystem::path> _last_report;
    // The mode of the organisation running now, until it ends: true for a move.
    bool _moved_pending = false;
    // What the download button fetches: the pinned model; tests give a local server's smaller one.
    core::semantic::ModelManifest _model_manifest = core::semantic::pinned_manifest();
    // Lifts the offline switches from the start of a download until its thread has ended.
    std::unique_ptr<core::semantic::ModelDownloadPermit> _download_permit;
    // Coalesces re-grouping while the slider moves: at most one per interval, and the last value wins.
    QTimer* _regroup_timer = nullptr;
    static constexpr int REGROUP_INTERVAL_MS = 100;

    void _choose_folder();
    void _set_folder(const QString& folder);
    void _toggle_options(bool checked);
    void _update_threshold_label(int value);
    void _set_drop_highlight(bool active);
    void _show_empty_state();
    void _clear_chips();
    void _add_chip(const QString& text, const QString& kind);
    void _clear_results();

    // Step 2: rebuilds the chips, the engine's name, the cards, the tune panel and the confirmation
    // sentence from `result`; every render starts from empty.
    void _render_result(const core::AnalysisResult& result);
    // A group's card, and the card of the documents without a group, from the result's summary.
    // The icon of a document from its file name's extension.
    static QString _doc_icon(const QString& name);

    // Rebuilds the rich text that carries colours after the theme has been refreshed.
    void _on_color_scheme_changed();
    // Renders the held result again (new colours, or the loose documents' option changed), keeping the
    // status line and which panels show.
    void _rerender_keeping_flow_state();

    // The analyse and organise flows and the threshold re-grouping; the window connects its controls to
    // them at construction.
    void _start_analyze();
    void _on_progress(core::Phase phase, int current, int total);
    void _on_analyzed(AnalysisResultPtr result);
    void _on_failed(const QString& message);
    void _stop_thread();
    // Re-groups the held result at the slider's value now, if it can be re-grouped.
    void _on_threshold_released();
    // A value change of the slider, by mouse, keys or wheel: the label follows at once, the groups within
    // one interval.
    void _on_threshold_changed(int value);
    void _organize();
    void _on_organize_progress(int handled, int total);
    void _on_organized(OrganizeResultPtr result);
    // Asks the running operation to stop.
    void _cancel();
    // Undo: of the window's last organisation, or of one whose report the user picks. Both show what will
    // be done and ask first, as organising does.
    void _undo_last();
    void _choose_undo_record();
    void _undo_from(const std::filesystem::path& record_file);
    void _on_undo_planned(UndoPlanPtr plan);
    void _on_undone(UndoResultPtr result);
    // The sentence model: shows the download button only while the model is missing; fetches it.
    void _update_model_button();
    void _download_model();
    void _on_model_progress(qint64 done, qint64 total);
    void _on_model_downloaded(ModelDownloadResultPtr result);

    // What the background slot is doing, so that an ending knows what ended.
    enum class Operation { none, analysis, organisation, undo_check, undo, model_download };
    Operation _running = Operation::none;

    // True while a background operation runs; a second one is refused until it ends.
    bool _busy() const { return _thread != nullptr; }
    // Set when the user closed the window during an operation: it closes once the operation has ended.
    bool _close_pending = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Never abandons a running operation: the window waits for it and closes afterwards.
    void closeEvent(QCloseEvent* event) override;

private:
    // Marks `operation` as running: controls busy, `text` in the status line, the bar moving.
    void _begin_operation(Operation operation, const QString& text);
    // Puts `worker` in the background slot on a thread of its own: it runs when the thread starts, and its
    // outcome arrives on the interface thread, at `on_finished` or at `_on_failed`.
    template <typename Worker, typename Slot>
    void _start_in_background(Worker* worker, Slot on_finished);
    // Enables or disables the analyse and organise buttons for the start or the end of an operation.
    void _set_controls_busy(bool busy);
    // Closes the window when a close was asked for during the operation that just ended.
    void _close_if_pending();

    // Copy or move: one exclusive choice.
    QButtonGroup* _mode_group = nullptr;
};

}  // namespace tramelo::gui
