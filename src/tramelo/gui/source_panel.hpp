#pragma once
// Step 1: the folder to look at, the button that starts (or stops) the work, and the advanced options
// that open over the window from the step's corner: subfolders, the intelligent detection and its model, and undoing an earlier
// organisation.
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace tramelo::gui {

class SourcePanel : public QWidget {
    Q_OBJECT

public:
    explicit SourcePanel(QWidget* parent = nullptr);

    // The keyboard starts at the first step's first control, not at the options in its corner.
    void focus_first();
    void show_folder(const QString& text);
    bool recursive() const;
    void set_recursive(bool recursive);
    bool prefer_semantic() const;
    // The download button shows only while the sentence model is missing.
    void set_model_present(bool present);
    // Gives the results the room while they are on their way.
    void fold_options();

    bool can_analyse() const;
    void set_can_analyse(bool can);
    // Nothing that changes what an operation works on can be touched while it runs; the cancel button
    // shows instead, for operations that can stop midway.
    void set_busy(bool busy, bool can_analyse);
    void set_cancellable(bool cancellable);
    // The stop has been asked for: asking again would do nothing.
    void cancel_sent();

signals:
    void choose_requested();
    void analyse_requested();
    void cancel_requested();
    void download_requested();
    void undo_record_requested();
    // The list of documents marked as not versions of each other was asked for.
    void marks_requested();
    // An option that changes what an analysis finds was changed by the user.
    void options_changed();

private:
    void _toggle_options(bool open);
    void _show_model_note();

    QLabel* _folder = nullptr;
    QPushButton* _choose = nullptr;
    QPushButton* _analyse = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _options_toggle = nullptr;
    QFrame* _options = nullptr;
    QCheckBox* _recursive = nullptr;
    QCheckBox* _semantic = nullptr;
    QLabel* _model_note = nullptr;
    QPushButton* _download_model = nullptr;
    bool _model_present = true;
    QPushButton* _undo_record = nullptr;
    QPushButton* _marks = nullptr;
};

}  // namespace tramelo::gui
