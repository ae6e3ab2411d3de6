#include "tramelo/gui/source_panel.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QPointer>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <initializer_list>

#include "tramelo/gui/widgets.hpp"

namespace tramelo::gui {

namespace {

const QString OPTIONS_CLOSED = QStringLiteral("⚙  Opciones avanzadas  ▸");
const QString OPTIONS_OPEN = QStringLiteral("⚙  Opciones avanzadas  ▾");

// The advanced options as a popup below their link: a click outside or Esc closes it, and the click on the
// link that closes it does not open it again at once.
class OptionsPopup : public QFrame {
public:
    OptionsPopup(QWidget* opener, QWidget* parent) : QFrame(parent, Qt::Popup), _opener(opener) {}
    std::function<void()> on_closed;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (!rect().contains(event->position().toPoint()) && !_opener.isNull()) {
            const QRect opener_area(_opener->mapToGlobal(QPoint(0, 0)), _opener->size());
            if (opener_area.contains(event->globalPosition().toPoint())) {
                setAttribute(Qt::WA_NoMouseReplay);
            }
        }
        QFrame::mousePressEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (on_closed) {
            on_closed();
        }
    }

private:
    QPointer<QWidget> _opener;
};

}  // namespace

SourcePanel::SourcePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // One card: what the step asks and the way to the options on its first row; the folder, the choice
    // and the start on the second, in the order they are used.
    auto* card = new QFrame;
    card->setProperty("card", QStringLiteral("group"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(14, 8, 14, 10);
    card_layout->setSpacing(6);
    auto* head_row = new QHBoxLayout;
    head_row->addWidget(step_label(QStringLiteral("PASO 1 · ELIGE UNA CARPETA")));
    head_row->addStretch(1);
    _options_toggle = new QPushButton(OPTIONS_CLOSED);
    _options_toggle->setObjectName(QStringLiteral("linkBtn"));
    _options_toggle->setCheckable(true);
    _options_toggle->setCursor(Qt::PointingHandCursor);
    connect(_options_toggle, &QPushButton::toggled, this, [this](bool open) { _toggle_options(open); });
    head_row->addWidget(_options_toggle);
    card_layout->addLayout(head_row);

    auto* folder_row = new QHBoxLayout;
    _folder = new QLabel(QStringLiteral("Ninguna carpeta seleccionada"));
    _folder->setObjectName(QStringLiteral("folderLabel"));
    _folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path gives way to the buttons; the whole path is its tooltip.
    _folder->setMinimumWidth(60);
    _folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folder_row->addWidget(_folder, 1);
    auto* choose = _choose = new QPushButton(QStringLiteral("Elegir carpeta…"));
    choose->setObjectName(QStringLiteral("chooseBtn"));
    choose->setCursor(Qt::PointingHandCursor);
    connect(choose, &QPushButton::clicked, this, &SourcePanel::choose_requested);
    folder_row->addWidget(choose);
    _analyse = new QPushButton(QStringLiteral("🔍   Buscar documentos parecidos"));
    _analyse->setObjectName(QStringLiteral("analyzeBtn"));
    _analyse->setCursor(Qt::PointingHandCursor);
    _analyse->setEnabled(false);
    connect(_analyse, &QPushButton::clicked, this, &SourcePanel::analyse_requested);
    folder_row->addWidget(_analyse);
    // Stands in the start's place while an operation that can stop runs.
    _cancel = new QPushButton(QStringLiteral("Cancelar"));
    _cancel->setObjectName(QStringLiteral("cancelBtn"));
    _cancel->setCursor(Qt::PointingHandCursor);
    _cancel->hide();
    connect(_cancel, &QPushButton::clicked, this, &SourcePanel::cancel_requested);
    folder_row->addWidget(_cancel);
    card_layout->addLayout(folder_row);
    layout->addWidget(card);

    // The advanced options open over the window, below their link: opening them never pushes the results
    // down nor makes the window grow.
    auto* popup = new OptionsPopup(_options_toggle, this);
    popup->on_closed = [this] { _options_toggle->setChecked(false); };
    _options = popup;
    _options->setObjectName(QStringLiteral("optionsPanel"));
    auto* panel_layout = new QVBoxLayout(_options);
    panel_layout->setContentsMargins(14, 12, 14, 12);
    panel_layout->setSpacing(8);
    _recursive = new QCheckBox(QStringLiteral("Incluir también las subcarpetas"));
    _recursive->setObjectName(QStringLiteral("recursiveBox"));
    _recursive->setChecked(false);
    // Only the user's own changes: they ask whether to analyse again.
    connect(_recursive, &QCheckBox::clicked, this, &SourcePanel::options_changed);
    _semantic = new QCheckBox(QStringLiteral("Detección inteligente (compara por significado, no solo palabras)"));
    _semantic->setObjectName(QStringLiteral("semanticBox"));
    _semantic->setChecked(true);
    _semantic->setToolTip(
        QStringLiteral("Si está disponible, compara el sentido de los textos. Si no, usa la comparación por "
                       "palabras automáticamente. Ante la duda, déjalo."));
    connect(_semantic, &QCheckBox::clicked, this, &SourcePanel::options_changed);
    connect(_semantic, &QCheckBox::toggled, this, [this] { _show_model_note(); });
    panel_layout->addWidget(_recursive);
    panel_layout->addWidget(_semantic);
    // Said beside the option, before any analysis: without its model the detection cannot run, and the
    // way to get it is right here.
    auto* model_row = new QHBoxLayout;
    model_row->setContentsMargins(26, 0, 0, 0);
    _model_note = new QLabel(QStringLiteral("No disponible en este equipo: falta su modelo. Mientras tanto se "
                                            "compara por palabras."));
    _model_note->setObjectName(QStringLiteral("modelNote"));
    _model_note->setWordWrap(true);
    model_row->addWidget(_model_note, 1);
    _download_model = new QPushButton(QStringLiteral("Descargar (90 MB)"));
    _download_model->setObjectName(QStringLiteral("downloadModelBtn"));
    _download_model->setCursor(Qt::PointingHandCursor);
    _download_model->setToolTip(QStringLiteral(
        "La detección inteligente necesita un modelo que no está en este equipo. Este botón lo trae de "
        "huggingface.co (unos 90 MB) y comprueba cada archivo; es lo único que Tramelo descarga."));
    connect(_download_model, &QPushButton::clicked, this, [this] {
        _options->close();
        emit download_requested();
    });
    model_row->addWidget(_download_model, 0, Qt::AlignTop);
    panel_layout->addLayout(model_row);
    _undo_record = new QPushButton(QStringLiteral("Deshacer una organización…"));
    _undo_record->setObjectName(QStringLiteral("undoOpenBtn"));
    _undo_record->setCursor(Qt::PointingHandCursor);
    _undo_record->setToolTip(QStringLiteral(
        "Elige el reporte de una organización anterior (tramelo-reporte.json) para devolver cada documento a "
        "su sitio."));
    connect(_undo_record, &QPushButton::clicked, this, [this] {
        _options->close();
        emit undo_record_requested();
    });
    add_left_aligned(panel_layout, _undo_record);
    _marks = new QPushButton(QStringLiteral("Documentos marcados como distintos…"));
    _marks->setObjectName(QStringLiteral("marksBtn"));
    _marks->setCursor(Qt::PointingHandCursor);
    _marks->setToolTip(QStringLiteral(
        "Los pares de documentos que marcaste como «no son el mismo documento», por carpeta: se pueden quitar."));
    connect(_marks, &QPushButton::clicked, this, [this] {
        _options->close();
        emit marks_requested();
    });
    add_left_aligned(panel_layout, _marks);
    _show_model_note();
}

void SourcePanel::focus_first() {
    // The keyboard goes the way of the eye: choose, start (or stop), then the options in the corner. Set
    // once the panel is in its window, whose focus chain it then joins as it stands.
    setTabOrder(_choose, _analyse);
    setTabOrder(_analyse, _cancel);
    setTabOrder(_cancel, _options_toggle);
    _choose->setFocus(Qt::OtherFocusReason);
}

void SourcePanel::show_folder(const QString& text) {
    _folder->setText(text);
    _folder->setToolTip(text);
}

void SourcePanel::set_recursive(bool recursive) {
    _recursive->setChecked(recursive);
}

bool SourcePanel::recursive() const {
    return _recursive->isChecked();
}

bool SourcePanel::prefer_semantic() const {
    return _semantic->isChecked();
}

void SourcePanel::set_model_present(bool present) {
    _model_present = present;
    _show_model_note();
}

void SourcePanel::_show_model_note() {
    // Only while the detection is asked for and cannot run: unticked, nothing is missing.
    const bool missing = !_model_present && _semantic->isChecked();
    _model_note->setVisible(missing);
    _download_model->setVisible(!_model_present);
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
    _cancel->setEnabled(busy);
    set_cancellable(busy);
}

void SourcePanel::set_cancellable(bool cancellable) {
    _cancel->setVisible(cancellable);
    _analyse->setVisible(!cancellable);
}

void SourcePanel::cancel_sent() {
    _cancel->setEnabled(false);
}

void SourcePanel::_toggle_options(bool open) {
    _options_toggle->setText(open ? OPTIONS_OPEN : OPTIONS_CLOSED);
    if (!open) {
        _options->hide();
        return;
    }
    if (_options->isVisible()) {
        return;
    }
    // Below the link, right-aligned with it, and never wider than the window it belongs to.
    _options->adjustSize();
    const int width = std::min(_options->sizeHint().width(), std::max(window()->width() - 40, 320));
    _options->resize(width, _options->heightForWidth(width) > 0 ? _options->heightForWidth(width)
                                                                : _options->sizeHint().height());
    const QPoint below = _options_toggle->mapToGlobal(QPoint(_options_toggle->width(), _options_toggle->height() + 4));
    _options->move(below.x() - width, below.y());
    _options->show();
}

}  // namespace tramelo::gui
