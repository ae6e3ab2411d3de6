#pragma once
// The application's only window: choose a folder (step 1), review the groups (step 2), organise (step 3).
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "tramelo/core/models.hpp"

class QButtonGroup;
class QCheckBox;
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
class QThread;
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

    // Everything below belongs to the interface thread. The widgets are kept because the analyse and
    // organise flows and the result view read or change them; every other widget belongs to its parent.
    QLabel* title_label = nullptr;
    QLabel* folder_label = nullptr;
    QPushButton* options_toggle = nullptr;
    QFrame* options_panel = nullptr;
    QCheckBox* recursive_cb = nullptr;
    QCheckBox* semantic_cb = nullptr;
    QPushButton* analyze_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QHBoxLayout* chips_row = nullptr;
    QFrame* tune_frame = nullptr;
    QSlider* threshold_slider = nullptr;
    QLabel* threshold_value = nullptr;
    QScrollArea* results_area = nullptr;
    QWidget* results_holder = nullptr;
    QVBoxLayout* results_layout = nullptr;
    QFrame* confirm_frame = nullptr;
    QLabel* confirm_label = nullptr;
    QCheckBox* ungrouped_cb = nullptr;
    QRadioButton* move_radio = nullptr;
    QRadioButton* copy_radio = nullptr;
    QPushButton* organize_btn = nullptr;

    // The folder chosen last, by dialog, drop zone or drop.
    std::optional<std::filesystem::path> _folder;
    // The last successful analysis; shared, because it arrives from a worker thread as a signal argument.
    std::shared_ptr<core::AnalysisResult> _result;
    // The single slot for a background operation: its thread and the worker living in it.
    QThread* _thread = nullptr;
    QObject* _worker = nullptr;
    // The drop zone while it is in the results area; null once the results area has been cleared.
    QPointer<QPushButton> _drop_zone;

    void _choose_folder();
    void _set_folder(const QString& folder);
    void _toggle_options(bool checked);
    void _update_threshold_label(int value);
    void _set_drop_highlight(bool active);
    void _show_empty_state();
    void _clear_chips();
    void _add_chip(const QString& text, const QString& kind);
    void _clear_results();

    // Follows the system's colour scheme where the toolkit reports its changes.
    void _watch_color_scheme();
    void _on_color_scheme_changed();

    // The analyse and organise flows and the threshold re-grouping; the window connects its controls to
    // them at construction.
    void _start_analyze();
    void _on_threshold_released();
    void _organize();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Copy or move: one exclusive choice.
    QButtonGroup* _mode_group = nullptr;
};

}  // namespace tramelo::gui
