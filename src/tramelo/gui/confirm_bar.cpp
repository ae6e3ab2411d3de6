/*
 * Builds the bar for the step that organises: a sentence, a hidden row linking to the last result,
 * a row choosing copy or move, and a row with the loose and final-first boxes and the undo and
 * organise buttons. Clicks and the loose box's toggles are forwarded as the bar's signals, and the
 * bar does no work of its own. The owner reads the choices through the getters and drives the
 * sentence, visibility and enabled state through the setters. The defaults are copy, loose
 * documents included, and final version not on top.
 */
#include "tramelo/gui/confirm_bar.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "tramelo/gui/widgets.hpp"

namespace tramelo::gui {

ConfirmBar::ConfirmBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("confirmFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(4);
    layout->addWidget(step_label(QStringLiteral("PASO 3 · ORDENA")));
    _sentence = new WrappedLabel(QStringLiteral("Nada se ha movido todavía."));
    _sentence->setObjectName(QStringLiteral("confirmLabel"));
    layout->addWidget(_sentence);
    // After organising: where the files went, a click away. The row is only its buttons, so it takes no
    // room while they are hidden and shows the bar's own colour behind them.
    auto* places = new QHBoxLayout;
    places->setContentsMargins(0, 0, 0, 0);
    places->setSpacing(16);
    // Widgets made without a parent are reparented to the frame when their layout is installed on
    // it.
    _open_folder = new QPushButton(QStringLiteral("📂  Abrir la carpeta organizada"));
    _open_folder->setObjectName(QStringLiteral("openFolderBtn"));
    _open_folder->setCursor(Qt::PointingHandCursor);
    _open_folder->hide();
    connect(_open_folder, &QPushButton::clicked, this, &ConfirmBar::open_folder_requested);
    _open_report = new QPushButton(QStringLiteral("Ver el reporte"));
    _open_report->setObjectName(QStringLiteral("openReportBtn"));
    _open_report->setCursor(Qt::PointingHandCursor);
    _open_report->hide();
    connect(_open_report, &QPushButton::clicked, this, &ConfirmBar::open_report_requested);
    places->addWidget(_open_folder);
    places->addWidget(_open_report);
    places->addStretch(1);
    layout->addLayout(places);
    // Two rows, so the bar never needs more width than the window has.
    auto* controls = new QHBoxLayout;
    _loose = new QCheckBox(QStringLiteral("Ordenar también los sueltos"));
    _loose->setObjectName(QStringLiteral("looseBox"));
    // Checked before the connection is made, so setting this default emits no
    // include_loose_changed.
    _loose->setChecked(true);
    connect(_loose, &QCheckBox::toggled, this, &ConfirmBar::include_loose_changed);
    _loose->setToolTip(
        QStringLiteral("Los documentos sin pareja van a la carpeta 'Únicos' y los que no se pudieron leer a "
                       "'No legibles'. Así no queda nada suelto."));
    _move = new QRadioButton(QStringLiteral("Mover (ordena de verdad)"));
    _move->setObjectName(QStringLiteral("moveRadio"));
    _copy = new QRadioButton(QStringLiteral("Copiar (modo seguro: no toca tus originales)"));
    _copy->setObjectName(QStringLiteral("copyRadio"));
    _copy->setToolTip(
        QStringLiteral("¿Primera vez? Usa Copiar: Tramelo trabaja sobre copias y tus archivos originales se "
                       "quedan intactos donde están."));
    // Exclusive: checking one radio button unchecks the other.
    _mode = new QButtonGroup(this);
    _mode->setExclusive(true);
    _mode->addButton(_copy);
    _mode->addButton(_move);
    // mode() reads only _copy, so this check is what makes copy the default.
    _copy->setChecked(true);
    // First how, then what and go: each row fits in 800 pixels.
    controls->addWidget(_move);
    controls->addWidget(_copy);
    controls->addStretch(1);
    layout->addLayout(controls);
    _final_first = new QCheckBox(QStringLiteral("Versión final arriba"));
    _final_first->setObjectName(QStringLiteral("finalFirstBox"));
    _final_first->setToolTip(QStringLiteral(
        "En cada grupo con versión final propuesta, esa versión queda en la carpeta del grupo, las anteriores en "
        "«Versiones anteriores» y las copias idénticas en «Copias idénticas»."));
    auto* action_row = new QHBoxLayout;
    action_row->addWidget(_loose);
    action_row->addWidget(_final_first);
    action_row->addStretch(1);
    _organise = new QPushButton(QStringLiteral("Ordenar en carpetas"));
    _organise->setObjectName(QStringLiteral("organizeBtn"));
    _organise->setCursor(Qt::PointingHandCursor);
    connect(_organise, &QPushButton::clicked, this, &ConfirmBar::organise_requested);
    _undo = new QPushButton(QStringLiteral("Deshacer"));
    _undo->setObjectName(QStringLiteral("undoBtn"));
    _undo->setCursor(Qt::PointingHandCursor);
    _undo->setToolTip(QStringLiteral("Devuelve cada documento a donde estaba antes de organizar."));
    // Stays hidden until the owner calls set_undo_shown.
    _undo->hide();
    connect(_undo, &QPushButton::clicked, this, &ConfirmBar::undo_requested);
    action_row->addWidget(_undo);
    action_row->addWidget(_organise);
    layout->addLayout(action_row);
}

core::TransferMode ConfirmBar::mode() const {
    // Anything but a checked copy button counts as move.
    return _copy->isChecked() ? core::TransferMode::copy : core::TransferMode::move;
}

bool ConfirmBar::include_loose() const {
    return _loose->isChecked();
}

bool ConfirmBar::final_first() const {
    return _final_first->isChecked();
}

QString ConfirmBar::sentence() const {
    return _sentence->text();
}

void ConfirmBar::set_sentence(const QString& text) {
    _sentence->setText(text);
}

void ConfirmBar::set_undo_shown(bool shown) {
    _undo->setVisible(shown);
}

void ConfirmBar::set_places_shown(bool folder, bool report) {
    _open_folder->setVisible(folder);
    _open_report->setVisible(report);
}

// Organise needs the bar not busy and can_organise true. The other controls follow only `busy`,
// and hidden buttons are included, so they have the right state once shown. Example: busy false
// and can_organise false enables everything but organise.
void ConfirmBar::set_busy(bool busy, bool can_organise) {
    _organise->setEnabled(!busy && can_organise);
    for (QWidget* control :
         std::initializer_list<QWidget*>{_undo, _loose, _final_first, _move, _copy, _open_folder, _open_report}) {
        control->setEnabled(!busy);
    }
}

}  // namespace tramelo::gui
