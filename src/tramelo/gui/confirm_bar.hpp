#pragma once
// Step 3: what organising will do, how (copying or moving), whether the documents without a group go too,
// and the buttons that organise and undo.
#include <QFrame>

#include "tramelo/core/records/models.hpp"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tramelo::gui {

class ConfirmBar : public QFrame {
    Q_OBJECT

public:
    explicit ConfirmBar(QWidget* parent = nullptr);

    core::TransferMode mode() const;
    bool include_loose() const;
    // Whether each group's proposed final version goes on top of its folder, the rest in subfolders.
    bool final_first() const;
    QString sentence() const;
    void set_sentence(const QString& text);
    void set_undo_shown(bool shown);
    // The links to what the last organisation made: its folder and its report.
    void set_places_shown(bool folder, bool report);
    void set_busy(bool busy, bool can_organise);

signals:
    void organise_requested();
    void undo_requested();
    void open_folder_requested();
    void open_report_requested();
    // What the bar and the loose card promise follows the box at once.
    void include_loose_changed();

private:
    QLabel* _sentence = nullptr;
    QCheckBox* _loose = nullptr;
    QCheckBox* _final_first = nullptr;
    QRadioButton* _move = nullptr;
    QRadioButton* _copy = nullptr;
    // Copy or move: one exclusive choice.
    QButtonGroup* _mode = nullptr;
    QPushButton* _organise = nullptr;
    // After an organisation that left a report: puts everything back.
    QPushButton* _undo = nullptr;
    QPushButton* _open_folder = nullptr;
    QPushButton* _open_report = nullptr;
};

}  // namespace tramelo::gui
