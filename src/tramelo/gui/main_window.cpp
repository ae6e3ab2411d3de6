#include "tramelo/gui/main_window.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleHints>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <system_error>

#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/style.hpp"
#include "tramelo/resources.hpp"
#include "tramelo/version.hpp"

namespace tramelo::gui {

namespace {

const QString OPTIONS_CLOSED = QStringLiteral("⚙  Opciones avanzadas  ▸");
const QString OPTIONS_OPEN = QStringLiteral("⚙  Opciones avanzadas  ▾");

// The folder a drag carries: its first URL, when that is a local path naming an existing directory.
// Later URLs never count.
QString dragged_folder(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty()) {
        return {};
    }
    const QString local = urls.first().toLocalFile();
    if (local.isEmpty() || !QFileInfo(local).isDir()) {
        return {};
    }
    return local;
}

QLabel* step_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("stepLabel"));
    return label;
}

QLabel* subtitle_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("subtitle"));
    return label;
}

// Takes every item out of `layout`; widgets leave their parent at once and are deleted by the event loop.
void empty_layout(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Tramelo %1 — encuentra y ordena tus documentos parecidos. 100% local.")
                       .arg(QString::fromUtf8(VERSION)));
    resize(840, 720);
    // The whole window takes drops; its children leave them to it.
    setAcceptDrops(true);

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(26, 22, 26, 22);
    root->setSpacing(12);

    // Header: mark, title and subtitle.
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(10);
    const std::filesystem::path mark_path = resource_path("assets", "brand", "png", "tramelo-mark-64.png");
    std::error_code ec;
    if (std::filesystem::is_regular_file(mark_path, ec)) {
        const QPixmap mark(to_qstring(mark_path));
        if (!mark.isNull()) {
            auto* mark_label = new QLabel;
            mark_label->setPixmap(mark.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            title_row->addWidget(mark_label);
        }
    }
    title_label = new QLabel;
    title_label->setObjectName(QStringLiteral("title"));
    title_label->setTextFormat(Qt::RichText);
    title_label->setText(_title_html());
    title_row->addWidget(title_label);
    title_row->addStretch(1);
    header->addLayout(title_row);
    header->addWidget(subtitle_label(
        QStringLiteral("🔒  Encuentra y ordena tus documentos parecidos — 100% en tu equipo.")));
    root->addLayout(header);

    // Step 1: the source card.
    auto* source_card = new QFrame;
    source_card->setProperty("card", QStringLiteral("group"));
    auto* source_layout = new QVBoxLayout(source_card);
    source_layout->setContentsMargins(16, 12, 16, 12);
    source_layout->setSpacing(8);
    source_layout->addWidget(step_label(QStringLiteral("PASO 1 · ELIGE UNA CARPETA")));
    auto* folder_row = new QHBoxLayout;
    folder_label = new QLabel(QStringLiteral("Ninguna carpeta seleccionada"));
    folder_label->setObjectName(QStringLiteral("folderLabel"));
    folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_row->addWidget(folder_label, 1);
    auto* choose_btn = new QPushButton(QStringLiteral("Elegir carpeta…"));
    choose_btn->setCursor(Qt::PointingHandCursor);
    connect(choose_btn, &QPushButton::clicked, this, [this] { _choose_folder(); });
    folder_row->addWidget(choose_btn);
    source_layout->addLayout(folder_row);
    root->addWidget(source_card);

    // Advanced options, folded away at first.
    auto* options_wrap = new QWidget;
    auto* options_layout = new QVBoxLayout(options_wrap);
    options_layout->setContentsMargins(0, 0, 0, 0);
    options_layout->setSpacing(6);
    auto* toggle_row = new QHBoxLayout;
    options_toggle = new QPushButton(OPTIONS_CLOSED);
    options_toggle->setObjectName(QStringLiteral("linkBtn"));
    options_toggle->setCheckable(true);
    options_toggle->setCursor(Qt::PointingHandCursor);
    connect(options_toggle, &QPushButton::toggled, this, [this](bool checked) { _toggle_options(checked); });
    toggle_row->addWidget(options_toggle);
    toggle_row->addStretch(1);
    options_layout->addLayout(toggle_row);
    options_panel = new QFrame;
    options_panel->setObjectName(QStringLiteral("optionsPanel"));
    auto* panel_layout = new QVBoxLayout(options_panel);
    panel_layout->setContentsMargins(14, 12, 14, 12);
    panel_layout->setSpacing(8);
    recursive_cb = new QCheckBox(QStringLiteral("Incluir también las subcarpetas"));
    recursive_cb->setChecked(false);
    semantic_cb =
        new QCheckBox(QStringLiteral("Detección inteligente (compara por significado, no solo palabras)"));
    semantic_cb->setChecked(true);
    semantic_cb->setToolTip(
        QStringLiteral("Si está disponible, compara el sentido de los textos. Si no, usa la comparación por "
                       "palabras automáticamente. Ante la duda, déjalo."));
    panel_layout->addWidget(recursive_cb);
    panel_layout->addWidget(semantic_cb);
    options_panel->hide();
    options_layout->addWidget(options_panel);
    root->addWidget(options_wrap);

    analyze_btn = new QPushButton(QStringLiteral("🔍   Buscar documentos parecidos"));
    analyze_btn->setObjectName(QStringLiteral("analyzeBtn"));
    analyze_btn->setCursor(Qt::PointingHandCursor);
    analyze_btn->setEnabled(false);
    connect(analyze_btn, &QPushButton::clicked, this, [this] { _start_analyze(); });
    root->addWidget(analyze_btn);

    progress = new QProgressBar;
    progress->setFixedHeight(10);
    progress->hide();
    root->addWidget(progress);

    status = new QLabel;
    status->setObjectName(QStringLiteral("status"));
    root->addWidget(status);

    chips_row = new QHBoxLayout;
    chips_row->setSpacing(8);
    root->addLayout(chips_row);

    // The threshold tuner, shown with a result that has groups.
    tune_frame = new QFrame;
    tune_frame->setObjectName(QStringLiteral("tunePanel"));
    auto* tune_layout = new QVBoxLayout(tune_frame);
    tune_layout->setContentsMargins(16, 10, 16, 12);
    tune_layout->setSpacing(6);
    tune_layout->addWidget(
        new QLabel(QStringLiteral("¿Agrupó de más o de menos? Ajusta qué tan parecidos deben ser:")));
    auto* slider_row = new QHBoxLayout;
    slider_row->addWidget(subtitle_label(QStringLiteral("más grupos")));
    threshold_slider = new QSlider(Qt::Horizontal);
    threshold_slider->setRange(50, 99);
    threshold_slider->setValue(90);
    threshold_slider->setCursor(Qt::PointingHandCursor);
    slider_row->addWidget(threshold_slider, 1);
    slider_row->addWidget(subtitle_label(QStringLiteral("solo casi idénticos")));
    slider_row->addSpacing(8);
    threshold_value = subtitle_label(QString());
    slider_row->addWidget(threshold_value);
    tune_layout->addLayout(slider_row);
    _update_threshold_label(threshold_slider->value());
    connect(threshold_slider, &QSlider::valueChanged, this,
            [this](int value) { _update_threshold_label(value); });
    connect(threshold_slider, &QSlider::sliderReleased, this, [this] { _on_threshold_released(); });
    tune_frame->hide();
    root->addWidget(tune_frame);

    results_area = new QScrollArea;
    results_area->setWidgetResizable(true);
    results_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_holder = new QWidget;
    results_layout = new QVBoxLayout(results_holder);
    results_layout->setAlignment(Qt::AlignTop);
    results_layout->setSpacing(10);
    results_layout->setContentsMargins(2, 2, 8, 2);
    results_area->setWidget(results_holder);
    root->addWidget(results_area, 1);
    _show_empty_state();

    // Step 3: the confirmation bar, shown with a result.
    confirm_frame = new QFrame;
    confirm_frame->setObjectName(QStringLiteral("confirmFrame"));
    auto* confirm_layout = new QVBoxLayout(confirm_frame);
    confirm_layout->setContentsMargins(16, 12, 16, 12);
    confirm_layout->setSpacing(8);
    confirm_layout->addWidget(step_label(QStringLiteral("PASO 3 · ORDENA")));
    confirm_label = new QLabel(QStringLiteral("Nada se ha movido todavía."));
    confirm_label->setWordWrap(true);
    confirm_layout->addWidget(confirm_label);
    auto* controls = new QHBoxLayout;
    ungrouped_cb = new QCheckBox(QStringLiteral("Ordenar también los sueltos"));
    ungrouped_cb->setChecked(true);
    ungrouped_cb->setToolTip(
        QStringLiteral("Los documentos sin pareja van a la carpeta 'Únicos' y los que no se pudieron leer a "
                       "'No legibles'. Así no queda nada suelto."));
    controls->addWidget(ungrouped_cb);
    controls->addSpacing(10);
    move_radio = new QRadioButton(QStringLiteral("Mover (ordena de verdad)"));
    copy_radio = new QRadioButton(QStringLiteral("Copiar (modo seguro: no toca tus originales)"));
    copy_radio->setToolTip(
        QStringLiteral("¿Primera vez? Usa Copiar: Tramelo trabaja sobre copias y tus archivos originales se "
                       "quedan intactos donde están."));
    _mode_group = new QButtonGroup(this);
    _mode_group->setExclusive(true);
    _mode_group->addButton(copy_radio);
    _mode_group->addButton(move_radio);
    copy_radio->setChecked(true);
    controls->addWidget(move_radio);
    controls->addWidget(copy_radio);
    controls->addStretch(1);
    organize_btn = new QPushButton(QStringLiteral("Ordenar en carpetas"));
    organize_btn->setObjectName(QStringLiteral("organizeBtn"));
    organize_btn->setCursor(Qt::PointingHandCursor);
    connect(organize_btn, &QPushButton::clicked, this, [this] { _organize(); });
    controls->addWidget(organize_btn);
    confirm_layout->addLayout(controls);
    confirm_frame->hide();
    root->addWidget(confirm_frame);

    _watch_color_scheme();
}

MainWindow::~MainWindow() = default;

QString MainWindow::_title_html() {
    return QStringLiteral("Tra<span style=\"color:%1;\">melo</span>").arg(COLORS.q("accent"));
}

void MainWindow::_choose_folder() {
    const QString folder =
        Dialogs::existing_directory(this, QStringLiteral("Elige una carpeta con documentos"));
    if (!folder.isEmpty()) {
        _set_folder(folder);
    }
}

void MainWindow::_set_folder(const QString& folder) {
    _folder = to_path(folder);
    folder_label->setText(QDir::toNativeSeparators(folder));
    analyze_btn->setEnabled(true);
}

void MainWindow::_toggle_options(bool checked) {
    options_panel->setVisible(checked);
    options_toggle->setText(checked ? OPTIONS_OPEN : OPTIONS_CLOSED);
}

void MainWindow::_update_threshold_label(int value) {
    const QString level = value >= 85   ? QStringLiteral("estricto")
                          : value >= 70 ? QStringLiteral("equilibrado")
                                        : QStringLiteral("flexible");
    threshold_value->setText(QStringLiteral("%1% · %2").arg(value).arg(level));
}

void MainWindow::_set_drop_highlight(bool active) {
    if (_drop_zone.isNull()) {
        return;
    }
    _drop_zone->setProperty("dragActive", active);
    // The sheet matches the property only when the widget is polished again.
    QStyle* style = _drop_zone->style();
    style->unpolish(_drop_zone.data());
    style->polish(_drop_zone.data());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragged_folder(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        _set_drop_highlight(true);
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    _set_drop_highlight(false);
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    _set_drop_highlight(false);
    const QString folder = dragged_folder(event->mimeData());
    if (!folder.isEmpty()) {
        _set_folder(folder);
    }
    // The action stays unaccepted: the folder is only read from, so the drag's source must not copy or
    // move anything of its own.
}

void MainWindow::_show_empty_state() {
    auto* zone = new QPushButton(
        QStringLiteral("🗂\n\nArrastra aquí una carpeta   ·   o haz clic para elegirla\n\n"
                       "Tramelo encontrará los documentos parecidos y los ordenará.\n"
                       "Todo ocurre en tu equipo — puedes desconectar el internet y funciona igual."));
    zone->setObjectName(QStringLiteral("dropZone"));
    zone->setAccessibleName(QStringLiteral("Elegir carpeta"));
    zone->setAccessibleDescription(
        QStringLiteral("Arrastra aquí una carpeta o pulsa para elegirla. Tramelo encontrará los documentos "
                       "parecidos y los ordenará, todo en tu equipo."));
    zone->setProperty("dragActive", false);
    zone->setCursor(Qt::PointingHandCursor);
    connect(zone, &QPushButton::clicked, this, [this] { _choose_folder(); });
    _drop_zone = zone;
    results_layout->addWidget(zone);
}

void MainWindow::_clear_chips() {
    empty_layout(chips_row);
}

void MainWindow::_add_chip(const QString& text, const QString& kind) {
    auto* chip = new QLabel(text);
    chip->setProperty("chip", kind);
    chips_row->addWidget(chip);
}

void MainWindow::_clear_results() {
    _drop_zone = nullptr;
    empty_layout(results_layout);
}

void MainWindow::_watch_color_scheme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return;
    }
    if (QStyleHints* hints = QGuiApplication::styleHints()) {
        connect(hints, &QStyleHints::colorSchemeChanged, this,
                [this](Qt::ColorScheme) { _on_color_scheme_changed(); });
    }
#endif
    // Without the change signal the window keeps the colours it was built with.
}

void MainWindow::_on_color_scheme_changed() {
    refresh_theme();
    title_label->setText(_title_html());
}

// The analyse and organise flows give these three their work; until then the controls wired to them do
// nothing.
void MainWindow::_start_analyze() {}

void MainWindow::_on_threshold_released() {}

void MainWindow::_organize() {}

}  // namespace tramelo::gui
