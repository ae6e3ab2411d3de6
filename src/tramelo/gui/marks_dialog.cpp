/*
 * Lists every folder's apart marks, read from `_home`, as a two-level tree and lets the user
 * remove one mark or all of a folder's marks. `_reload` rebuilds `_folders` and the tree together.
 * Each item stores its folder's index in `_folders`, and its mark's index, under two data roles.
 * `remove_selected` and `forget_selected_folder` read those indices to find the data, change and
 * save it through the core, then call `_reload` so the tree and the indices match again.
 * `_update_buttons` enables the buttons from the current item, and `_changed` records any
 * successful change.
 */
#include "tramelo/gui/marks_dialog.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/worker.hpp"

namespace tramelo::gui {

namespace {

// Where an item of the tree points: its folder, and its mark (-1 for the folder's own line).
constexpr int FOLDER_ROLE = Qt::UserRole + 1;
// A folder line holds -1 here; `_update_buttons` and `remove_selected` rely on a negative value to
// refuse removing a whole folder as if it were a mark.
constexpr int MARK_ROLE = Qt::UserRole + 2;

// An empty path shows as "?" rather than a blank side of the "≠"; only the file name is shown, and
// the tooltip carries the full paths.
QString shown_name(const std::filesystem::path& path) {
    return path.empty() ? QStringLiteral("?") : to_qstring(path.filename());
}

}  // namespace

MarksDialog::MarksDialog(std::filesystem::path home, QWidget* parent) : QDialog(parent), _home(std::move(home)) {
    setObjectName(QStringLiteral("marksDialog"));
    setWindowTitle(QStringLiteral("Documentos marcados como distintos"));
    auto* intro = new QLabel(QStringLiteral(
        "Estos pares de documentos se mantienen separados en cada análisis de su carpeta, aunque se parezcan. "
        "Quita una marca para que vuelvan a poder agruparse."));
    intro->setWordWrap(true);
    _tree = new QTreeWidget(this);
    _tree->setObjectName(QStringLiteral("marksTree"));
    _tree->setHeaderHidden(true);
    _tree->setAccessibleName(QStringLiteral("Marcas por carpeta"));
    _note = new QLabel(this);
    _note->setObjectName(QStringLiteral("marksNote"));
    _note->setWordWrap(true);
    _remove = new QPushButton(QStringLiteral("Quitar la marca"), this);
    _remove->setObjectName(QStringLiteral("removeMarkBtn"));
    _forget = new QPushButton(QStringLiteral("Olvidar las de esta carpeta"), this);
    _forget->setObjectName(QStringLiteral("forgetMarksBtn"));
    auto* close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setObjectName(QStringLiteral("closeMarksBtn"));
    // With auto-default off, none of these buttons becomes the default when focused, so Enter does
    // not press one of them.
    for (QPushButton* b : {_remove, _forget, close}) {
        b->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_remove);
    buttons->addWidget(_forget);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(_tree, 1);
    layout->addWidget(_note);
    layout->addLayout(buttons);
    connect(_remove, &QPushButton::clicked, this, &MarksDialog::remove_selected);
    connect(_forget, &QPushButton::clicked, this, &MarksDialog::forget_selected_folder);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(_tree, &QTreeWidget::currentItemChanged, this, [this] { _update_buttons(); });
    resize(640, 420);
    // This must come last, since `_reload` and `_update_buttons` use `_tree`, `_note`, `_remove`
    // and `_forget`.
    _reload();
}

void MarksDialog::_reload() {
    // The tree is cleared before `_folders` is replaced, because every item's stored indices refer
    // to the vector being replaced.
    _tree->clear();
    _folders = core::all_apart_marks(_home);
    for (std::size_t f = 0; f < _folders.size(); ++f) {
        const core::ApartMarks& folder = _folders[f];
        auto* top = new QTreeWidgetItem(_tree, QStringList{to_qstring(folder.folder)});
        // For example, the second folder's line stores 1 and -1, and its third mark stores 1 and
        // 2.
        top->setData(0, FOLDER_ROLE, static_cast<int>(f));
        top->setData(0, MARK_ROLE, -1);
        for (std::size_t m = 0; m < folder.marks.size(); ++m) {
            const core::ApartMark& mark = folder.marks[m];
            auto* item = new QTreeWidgetItem(
                top, QStringList{shown_name(mark.first_path) + QStringLiteral("  ≠  ") + shown_name(mark.second_path)});
            item->setToolTip(0, to_qstring(mark.first_path) + QStringLiteral("\n") + to_qstring(mark.second_path));
            item->setData(0, FOLDER_ROLE, static_cast<int>(f));
            item->setData(0, MARK_ROLE, static_cast<int>(m));
        }
    }
    _tree->expandAll();
    // `_note` is only overwritten when nothing is left, so a message set just before `_reload`
    // stays on show otherwise.
    if (_folders.empty()) {
        _note->setText(QStringLiteral("No hay ninguna marca."));
    }
    // This selects the first folder's first mark, or the folder line when it has no marks, so a
    // mark can be removed without clicking first.
    if (QTreeWidgetItem* first = _tree->topLevelItem(0)) {
        _tree->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
    }
    _update_buttons();
}

void MarksDialog::_update_buttons() {
    const QTreeWidgetItem* item = _tree->currentItem();
    // Forget is allowed on any item, because both folder lines and mark lines carry the folder
    // index.
    _remove->setEnabled(item != nullptr && item->data(0, MARK_ROLE).toInt() >= 0);
    _forget->setEnabled(item != nullptr);
}

bool MarksDialog::remove_selected() {
    const QTreeWidgetItem* item = _tree->currentItem();
    if (item == nullptr || item->data(0, MARK_ROLE).toInt() < 0) {
        return false;
    }
    // This is a copy, so `_folders` and the tree stay as loaded if the removal or the save throws.
    core::ApartMarks marks = _folders[static_cast<std::size_t>(item->data(0, FOLDER_ROLE).toInt())];
    const core::ApartPair digests = marks.marks[static_cast<std::size_t>(item->data(0, MARK_ROLE).toInt())].digests;
    try {
        core::remove_apart_mark(marks, digests);
        core::save_apart_marks(marks, _home);
    } catch (...) {
        _note->setText(QStringLiteral("No se pudo quitar la marca: ") + detail::current_failure_message());
        return false;
    }
    _changed = true;
    _note->setText(QStringLiteral("Marca quitada. Los grupos cambiarán al volver a agrupar o analizar."));
    _reload();
    return true;
}

bool MarksDialog::forget_selected_folder() {
    const QTreeWidgetItem* item = _tree->currentItem();
    if (item == nullptr) {
        return false;
    }
    // The path is copied because `_reload` replaces `_folders`.
    const std::filesystem::path folder = _folders[static_cast<std::size_t>(item->data(0, FOLDER_ROLE).toInt())].folder;
    try {
        core::forget_apart_marks(folder, _home);
    } catch (...) {
        _note->setText(QStringLiteral("No se pudieron olvidar las marcas: ") + detail::current_failure_message());
        return false;
    }
    _changed = true;
    _note->setText(QStringLiteral("Marcas olvidadas."));
    _reload();
    return true;
}

}  // namespace tramelo::gui
