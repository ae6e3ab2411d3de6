#include "tramelo/gui/source_panel.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "tramelo/gui/widgets.hpp"

namespace tramelo::gui {

namespace {

const QString OPTIONS_CLOSED = QStringLiteral("⚙  Opciones avanzadas  ▸");
const QString OPTIONS_OPEN = QStringLiteral("⚙  Opciones avanzadas  ▾");

}  // namespace

SourcePanel::SourcePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window's own spacing, so the panel's two rows stand as the window's other rows do.
    layout->setSpacing(8);

    auto* card = new QFrame;
    card->setProperty("card", QStringLiteral("group"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(14, 10, 14, 10);
    card_layout->setSpacing(6);
    card_layout->addWidget(step_label(QStringLiteral("PASO 1 · ELIGE UNA CARPETA")));
    auto* folder_row = new QHBoxLayout;
    _folder = new QLabel(QStringLiteral("Ninguna carpeta seleccionada"));
    _folder->setObjectName(QStringLiteral("folderLabel"));
    _folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_row->addWidget(_folder, 1);
    auto* choose = new QPushButton(QStringLiteral("Elegir carpeta…"));
    choose->setObjectName(QStringLiteral("chooseBtn"));
    choose->setCursor(Qt::PointingHandCursor);
    connect(choose, &QPushButton::clicked, this, &SourcePanel::choose_requested);
    folder_row->addWidget(choose);
    card_layout->addLayout(folder_row);
    layout->addWidget(card);

    _analyse = new QPushButton(QStringLiteral("🔍   Buscar documentos parecidos"));
    _analyse->setObjectName(QStringLiteral("analyzeBtn"));
    _analyse->setCursor(Qt::PointingHandCursor);
    _analyse->setEnabled(false);
    connect(_analyse, &QPushButton::clicked, this, &SourcePanel::analyse_requested);
    _cancel = new QPushButton(QStringLiteral("Cancelar"));
    _cancel->setObjectName(QStringLiteral("cancelBtn"));
    _cancel->setCursor(Qt::PointingHandCursor);
    _cancel->hide();
    connect(_cancel, &QPushButton::clicked, this, &SourcePanel::cancel_requested);

    // Advanced options, folded away at first, on the row of the button that starts the analysis.
    auto* options_wrap = new QWidget;
    auto* options_layout = new QVBoxLayout(options_wrap);
    options_layout->setContentsMargins(0, 0, 0, 0);
    options_layout->setSpacing(6);
    auto* toggle_row = new QHBoxLayout;
    _options_toggle = new QPushButton(OPTIONS_CLOSED);
    _options_toggle->setObjectName(QStringLiteral("linkBtn"));
    _options_toggle->setCheckable(true);
    _options_toggle->setCursor(Qt::PointingHandCursor);
    connect(_options_toggle, &QPushButton::toggled, this, [this](bool open) { _toggle_options(open); });
    toggle_row->addWidget(_options_toggle);
    toggle_row->addStretch(1);
    toggle_row->addWidget(_cancel);
    toggle_row->addWidget(_analyse);
    options_layout->addLayout(toggle_row);
    _options = new QFrame;
    _options->setObjectName(QStringLiteral("optionsPanel"));
    auto* panel_layout = new QVBoxLayout(_options);
    panel_layout->setContentsMargins(14, 12, 14, 12);
    panel_layout->setSpacing(8);
    _recursive = new QCheckBox(QStringLiteral("Incluir también las subcarpetas"));
    _recursive->setObjectName(QStringLiteral("recursiveBox"));
    _recursive->setChecked(false);
    _semantic = new QCheckBox(QStringLiteral("Detección inteligente (compara por significado, no solo palabras)"));
    _semantic->setObjectName(QStringLiteral("semanticBox"));
    _semantic->setChecked(true);
    _semantic->setToolTip(
        QStringLiteral("Si está disponible, compara el sentido de los textos. Si no, usa la comparación por "
                       "palabras automáticamente. Ante la duda, déjalo."));
    panel_layout->addWidget(_recursive);
    panel_layout->addWidget(_semantic);
    _download_model = new QPushButton(QStringLiteral("Descargar el modelo (90 MB)"));
    _download_model->setObjectName(QStringLiteral("downloadModelBtn"));
    _download_model->setCursor(Qt::PointingHandCursor);
    _download_model->setToolTip(QStringLiteral(
        "La detección inteligente necesita un modelo que no está en este equipo. Este botón lo trae de "
        "huggingface.co (unos 90 MB) y comprueba cada archivo; es lo único que Tramelo descarga."));
    connect(_download_model, &QPushButton::clicked, this, &SourcePanel::download_requested);
    add_left_aligned(panel_layout, _download_model);
    _undo_record = new QPushButton(QStringLiteral("Deshacer una organización…"));
    _undo_record->setObjectName(QStringLiteral("undoOpenBtn"));
    _undo_record->setCursor(Qt::PointingHandCursor);
    _undo_record->setToolTip(QStringLiteral(
        "Elige el reporte de una organización anterior (tramelo-reporte.json) para devolver cada documento a "
        "su sitio."));
    connect(_undo_record, &QPushButton::clicked, this, &SourcePanel::undo_record_requested);
    add_left_aligned(panel_layout, _undo_record);
    _options->hide();
    options_layout->addWidget(_options);
    layout->addWidget(options_wrap);
}

void SourcePanel::show_folder(const QString& text) {
    _folder->setText(text);
}

bool SourcePanel::recursive() const {
    return _recursive->isChecked();
}

bool SourcePanel::prefer_semantic() const {
    return _semantic->isChecked();
}

void SourcePanel::set_model_present(bool present) {
    _download_model->setVisible(!present);
}

void SourcePanel::fold_options() {
    _options_toggle->setChecked(false);
}

bool SourcePanel::can_analyse() const {
    return _analyse->isEnabled();
}

void SourcePanel::set_can_analyse(bool can) {
    _analyse->setEnabled(can);
}

void SourcePanel::set_busy(bool busy, bool can_analyse) {
    _analyse->setEnabled(!busy && can_analyse);
    for (QWidget* control :
         std::initializer_list<QWidget*>{_undo_record, _download_model, _recursive, _semantic}) {
        control->setEnabled(!busy);
    }
    _cancel->setVisible(busy);
    _cancel->setEnabled(busy);
}

void SourcePanel::set_cancellable(bool cancellable) {
    _cancel->setVisible(cancellable);
}

void SourcePanel::cancel_sent() {
    _cancel->setEnabled(false);
}

void SourcePanel::_toggle_options(bool open) {
    _options->setVisible(open);
    _options_toggle->setText(open ? OPTIONS_OPEN : OPTIONS_CLOSED);
}

}  // namespace tramelo::gui
