#pragma once
// The documents the user marked as not versions of each other, for every analysed folder: listed where the
// user can read them, and removed one by one or a folder at a time. Each change is saved at once.
#include <QDialog>
#include <filesystem>
#include <vector>

#include "tramelo/core/analysis/apart_marks.hpp"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tramelo::gui {

class MarksDialog : public QDialog {
    Q_OBJECT

public:
    // The marks kept in `home`, the user's data folder for Tramelo.
    explicit MarksDialog(std::filesystem::path home, QWidget* parent = nullptr);

    // Removes the selected mark, or every mark of the selected folder; false when nothing is selected or
    // the change could not be saved (the dialog then says why).
    bool remove_selected();
    bool forget_selected_folder();

    // Whether any mark was removed while the dialog was open.
    bool changed() const { return _changed; }

private:
    void _reload();
    void _update_buttons();

    std::filesystem::path _home;
    std::vector<core::ApartMarks> _folders;
    QTreeWidget* _tree = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _remove = nullptr;
    QPushButton* _forget = nullptr;
    bool _changed = false;
};

}  // namespace tramelo::gui
