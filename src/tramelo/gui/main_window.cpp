#include "tramelo/gui/main_window.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLayoutItem>
#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSizePolicy>
#include <QSlider>
#include <QStackedWidget>
#include <QStringList>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <system_error>
#include <utility>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/execute.hpp"
#include "tramelo/core/messages.hpp"
#include "tramelo/core/pipeline.hpp"
#include "tramelo/core/plan.hpp"
#include "tramelo/core/semantic/model_files.hpp"
#include "tramelo/core/summary.hpp"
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

// Shows, from the start of `row`, the chips that fit whole in `width` and hides the rest: a chip cut through,
// or drawn over its neighbour when the row is far too narrow, would say something false.
void show_whole_chips(QHBoxLayout* row, int width) {
    int used = 0;
    bool room = true;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* chip = row->itemAt(i)->widget();
        if (chip == nullptr) {
            continue;  // the closing stretch
        }
        const int needed = (used > 0 ? row->spacing() : 0) + chip->minimumWidth();
        // Once one chip is left out, so is every later one: the row never skips a chip to show the next.
        room = room && used + needed <= width;
        used += room ? needed : 0;
        chip->setVisible(room);
    }
}

// The chips' row, fitted again whenever its width changes.
class ChipsHolder : public QWidget {
protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
            show_whole_chips(row, width());
        }
    }
};

QString qtext(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A file name as the platform spells it, also when it is not valid UTF-8.
QString file_name_text(const std::filesystem::path& p) {
    return to_qstring(p.filename());
}

const QString WAITING_TO_CLOSE = QStringLiteral("Esperando a que termine la operación en curso…");
const QString CANCELLING = QStringLiteral("Cancelando…");
const QString ANALYSIS_FAILED = QStringLiteral("No se pudo analizar la carpeta.");
const QString DOWNLOAD_FAILED = QStringLiteral("No se pudo descargar el modelo.");
const QString DOWNLOAD_CANCELLED =
    QStringLiteral("Descarga cancelada. Lo ya descargado se conserva: la próxima vez continúa desde ahí.");
const QString ORGANISATION_FAILED = QStringLiteral("No se pudo organizar la carpeta.");
const QString UNDO_FAILED = QStringLiteral("No se pudo deshacer la organización.");
// How many failure reasons the warning after an organisation lists; the report has them all.
constexpr int SHOWN_FAILURES = 3;

// The box that ends an organisation or an undo: information when everything went as asked, otherwise a
// warning that names the first files concerned and why (the report has them all).
void show_outcome(QWidget* parent, const QString& done_title, const QString& warning_title, const QString& message,
                  const std::vector<std::pair<std::filesystem::path, std::string>>& problems, bool report_failed) {
    if (problems.empty() && !report_failed) {
        Dialogs::information(parent, done_title, message);
        return;
    }
    QString reasons;
    for (std::size_t i = 0; i < problems.size() && i < static_cast<std::size_t>(SHOWN_FAILURES); ++i) {
        reasons += QStringLiteral("\n• ") + file_name_text(problems[i].first) + QStringLiteral(": ") +
                   qtext(problems[i].second);
    }
    Dialogs::warning(parent, warning_title, message + QStringLiteral("\n") + reasons);
}

// A button on a row of its own, at the row's start, as the advanced options' actions stand.
void add_left_aligned(QBoxLayout* layout, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    layout->addLayout(row);
}

}  // namespace

MainWindow::MainWindow() {
    register_worker_types();
    setWindowTitle(QStringLiteral("Tramelo %1 — encuentra y ordena tus documentos parecidos. 100% local.")
                       .arg(QString::fromUtf8(VERSION)));
    resize(840, 720);
    // The whole window takes drops; its children leave them to it.
    setAcceptDrops(true);

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    // Tight margins and one-row panels leave the height to the results, also at 800×600.
    root->setContentsMargins(20, 14, 20, 14);
    root->setSpacing(8);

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
    title_row->addSpacing(8);
    // The subtitle shares the title's row, and gives way first when the window is narrow.
    QLabel* subtitle =
        subtitle_label(QStringLiteral("🔒  Encuentra y ordena tus documentos parecidos — 100% en tu equipo."));
    subtitle->setMinimumWidth(0);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_row->addWidget(subtitle, 1, Qt::AlignBottom);
    header->addLayout(title_row);
    root->addLayout(header);

    // Step 1: the source card.
    auto* source_card = new QFrame;
    source_card->setProperty("card", QStringLiteral("group"));
    auto* source_layout = new QVBoxLayout(source_card);
    source_layout->setContentsMargins(14, 10, 14, 10);
    source_layout->setSpacing(6);
    source_layout->addWidget(step_label(QStringLiteral("PASO 1 · ELIGE UNA CARPETA")));
    auto* folder_row = new QHBoxLayout;
    folder_label = new QLabel(QStringLiteral("Ninguna carpeta seleccionada"));
    folder_label->setObjectName(QStringLiteral("folderLabel"));
    folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_row->addWidget(folder_label, 1);
    choose_btn = new QPushButton(QStringLiteral("Elegir carpeta…"));
    choose_btn->setCursor(Qt::PointingHandCursor);
    connect(choose_btn, &QPushButton::clicked, this, [this] { _choose_folder(); });
    folder_row->addWidget(choose_btn);
    source_layout->addLayout(folder_row);
    root->addWidget(source_card);

    analyze_btn = new QPushButton(QStringLiteral("🔍   Buscar documentos parecidos"));
    analyze_btn->setObjectName(QStringLiteral("analyzeBtn"));
    analyze_btn->setCursor(Qt::PointingHandCursor);
    analyze_btn->setEnabled(false);
    connect(analyze_btn, &QPushButton::clicked, this, [this] { _start_analyze(); });
    cancel_btn = new QPushButton(QStringLiteral("Cancelar"));
    cancel_btn->setObjectName(QStringLiteral("cancelBtn"));
    cancel_btn->setCursor(Qt::PointingHandCursor);
    cancel_btn->hide();
    connect(cancel_btn, &QPushButton::clicked, this, [this] { _cancel(); });

    // Advanced options, folded away at first, on the row of the button that starts the analysis.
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
    toggle_row->addWidget(cancel_btn);
    toggle_row->addWidget(analyze_btn);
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
    download_model_btn = new QPushButton(QStringLiteral("Descargar el modelo (90 MB)"));
    download_model_btn->setObjectName(QStringLiteral("downloadModelBtn"));
    download_model_btn->setCursor(Qt::PointingHandCursor);
    download_model_btn->setToolTip(QStringLiteral(
        "La detección inteligente necesita un modelo que no está en este equipo. Este botón lo trae de "
        "huggingface.co (unos 90 MB) y comprueba cada archivo; es lo único que Tramelo descarga."));
    connect(download_model_btn, &QPushButton::clicked, this, [this] { _download_model(); });
    add_left_aligned(panel_layout, download_model_btn);
    _update_model_button();
    undo_open_btn = new QPushButton(QStringLiteral("Deshacer una organización…"));
    undo_open_btn->setObjectName(QStringLiteral("undoOpenBtn"));
    undo_open_btn->setCursor(Qt::PointingHandCursor);
    undo_open_btn->setToolTip(QStringLiteral(
        "Elige el reporte de una organización anterior (tramelo-reporte.json) para devolver cada documento a "
        "su sitio."));
    connect(undo_open_btn, &QPushButton::clicked, this, [this] { _choose_undo_record(); });
    add_left_aligned(panel_layout, undo_open_btn);
    options_panel->hide();
    options_layout->addWidget(options_panel);
    root->addWidget(options_wrap);

    progress = new QProgressBar;
    progress->setFixedHeight(10);
    progress->hide();
    root->addWidget(progress);

    status = new QLabel;
    status->setObjectName(QStringLiteral("status"));
    // Long lines (the engine's, a failure's) wrap instead of widening the window.
    status->setWordWrap(true);
    root->addWidget(status);

    // The chips never ask for width: on a narrow window the last ones are left out rather than the window
    // being widened (half of a small laptop screen is about 680 pixels).
    auto* chips_holder = new ChipsHolder;
    chips_holder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    chips_row = new QHBoxLayout(chips_holder);
    chips_row->setContentsMargins(0, 0, 0, 0);
    chips_row->setSpacing(8);
    root->addWidget(chips_holder);

    // The threshold tuner, shown with a result that has groups.
    tune_frame = new QFrame;
    tune_frame->setObjectName(QStringLiteral("tunePanel"));
    auto* tune_layout = new QVBoxLayout(tune_frame);
    tune_layout->setContentsMargins(14, 6, 14, 6);
    tune_layout->setSpacing(4);
    // One row: the question is the slider's tooltip and its accessible description.
    const QString tune_question =
        QStringLiteral("¿Agrupó de más o de menos? Ajusta qué tan parecidos deben ser:");
    tune_frame->setToolTip(tune_question);
    auto* slider_row = new QHBoxLayout;
    slider_row->addWidget(subtitle_label(QStringLiteral("más grupos")));
    threshold_slider = new QSlider(Qt::Horizontal);
    threshold_slider->setRange(static_cast<int>(core::LOWEST_REGROUP_THRESHOLD * 100), 99);
    threshold_slider->setValue(90);
    threshold_slider->setCursor(Qt::PointingHandCursor);
    threshold_slider->setAccessibleName(QStringLiteral("Parecido mínimo"));
    threshold_slider->setAccessibleDescription(tune_question);
    slider_row->addWidget(threshold_slider, 1);
    slider_row->addWidget(subtitle_label(QStringLiteral("solo casi idénticos")));
    slider_row->addSpacing(8);
    threshold_value = subtitle_label(QString());
    // As wide as its widest text, so the slider keeps its length while the label changes.
    threshold_value->setMinimumWidth(
        threshold_value->fontMetrics().horizontalAdvance(QStringLiteral("99% · equilibrado")) + 8);
    slider_row->addWidget(threshold_value);
    tune_layout->addLayout(slider_row);
    _update_threshold_label(threshold_slider->value());
    _regroup_timer = new QTimer(this);
    _regroup_timer->setSingleShot(true);
    _regroup_timer->setInterval(REGROUP_INTERVAL_MS);
    connect(_regroup_timer, &QTimer::timeout, this, [this] { _on_threshold_released(); });
    connect(threshold_slider, &QSlider::valueChanged, this,
            [this](int value) { _on_threshold_changed(value); });
    connect(threshold_slider, &QSlider::sliderReleased, this, [this] {
        _regroup_timer->stop();
        _on_threshold_released();
    });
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
    results_view = new ResultView;
    results_stack = new QStackedWidget;
    results_stack->addWidget(results_area);
    results_stack->addWidget(results_view);
    root->addWidget(results_stack, 1);
    _show_empty_state();

    // Step 3: the confirmation bar, shown with a result.
    confirm_frame = new QFrame;
    confirm_frame->setObjectName(QStringLiteral("confirmFrame"));
    auto* confirm_layout = new QVBoxLayout(confirm_frame);
    confirm_layout->setContentsMargins(14, 8, 14, 8);
    confirm_layout->setSpacing(4);
    confirm_layout->addWidget(step_label(QStringLiteral("PASO 3 · ORDENA")));
    confirm_label = new QLabel(QStringLiteral("Nada se ha movido todavía."));
    confirm_label->setWordWrap(true);
    confirm_layout->addWidget(confirm_label);
    // Two rows, so the bar never needs more width than the window has.
    auto* controls = new QHBoxLayout;
    ungrouped_cb = new QCheckBox(QStringLiteral("Ordenar también los sueltos"));
    ungrouped_cb->setChecked(true);
    // What the bar and the loose card promise follows the box at once.
    connect(ungrouped_cb, &QCheckBox::toggled, this, [this] {
        if (_result && !_busy()) {
            _rerender_keeping_flow_state();
        }
    });
    ungrouped_cb->setToolTip(
        QStringLiteral("Los documentos sin pareja van a la carpeta 'Únicos' y los que no se pudieron leer a "
                       "'No legibles'. Así no queda nada suelto."));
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
    // First how, then what and go: each row fits in 800 pixels.
    controls->addWidget(move_radio);
    controls->addWidget(copy_radio);
    controls->addStretch(1);
    confirm_layout->addLayout(controls);
    auto* action_row = new QHBoxLayout;
    action_row->addWidget(ungrouped_cb);
    action_row->addStretch(1);
    organize_btn = new QPushButton(QStringLiteral("Ordenar en carpetas"));
    organize_btn->setObjectName(QStringLiteral("organizeBtn"));
    organize_btn->setCursor(Qt::PointingHandCursor);
    connect(organize_btn, &QPushButton::clicked, this, [this] { _organize(); });
    undo_btn = new QPushButton(QStringLiteral("Deshacer"));
    undo_btn->setObjectName(QStringLiteral("undoBtn"));
    undo_btn->setCursor(Qt::PointingHandCursor);
    undo_btn->setToolTip(QStringLiteral("Devuelve cada documento a donde estaba antes de organizar."));
    undo_btn->hide();
    connect(undo_btn, &QPushButton::clicked, this, [this] { _undo_last(); });
    action_row->addWidget(undo_btn);
    action_row->addWidget(organize_btn);
    confirm_layout->addLayout(action_row);
    confirm_frame->hide();
    root->addWidget(confirm_frame);

    // The keyboard reaches every step: choose, analyse, cancel.
    auto add_shortcut = [this](const QKeySequence& keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    add_shortcut(QKeySequence::Open, [this] {
        if (choose_btn->isEnabled()) {
            _choose_folder();
        }
    });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        add_shortcut(keys, [this] {
            if (analyze_btn->isEnabled()) {
                _start_analyze();
            }
        });
    }
    add_shortcut(QKeySequence(Qt::Key_Escape), [this] { _cancel(); });

    // The application follows the system's colour scheme; the window only redraws what it coloured.
    if (ThemeNotifier* notifier = theme_notifier()) {
        connect(notifier, &ThemeNotifier::themeChanged, this, [this] { _on_color_scheme_changed(); });
    }
}

MainWindow::~MainWindow() {
    // A running operation is never abandoned: its thread ends before the window's objects go. A download
    // is told to stop first, as a stalled network could otherwise hold it for a minute; what it fetched
    // stays for the next time.
    if (_running == Operation::model_download) {
        _stop.request_stop();
    }
    _stop_thread();
}

QString MainWindow::_title_html() {
    return QStringLiteral("Tra<span style=\"color:%1;\">melo</span>").arg(COLORS.q("accent"));
}

void MainWindow::_choose_folder() {
    // The dialog starts where the user was last, else at home, never in the program's working folder.
    const QString start = _folder ? to_qstring(*_folder) : QDir::homePath();
    const QString folder =
        Dialogs::existing_directory(this, QStringLiteral("Elige una carpeta con documentos"), start);
    if (!folder.isEmpty()) {
        _set_folder(folder);
    }
}

void MainWindow::open_folder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        status->setText(QStringLiteral("No es una carpeta: ") + QDir::toNativeSeparators(folder));
        return;
    }
    _set_folder(QFileInfo(folder).absoluteFilePath());
    _start_analyze();
}

void MainWindow::_set_folder(const QString& folder) {
    _folder = to_path(folder);
    folder_label->setText(QDir::toNativeSeparators(folder));
    // What is shown and what would be organised always belong to the folder on display: the previous
    // folder's groups go, and a running analysis of it is dropped when it ends.
    if (_running == Operation::analysis) {
        _cancel();
    }
    _regroup_timer->stop();
    _result.reset();
    _moved = false;
    _organised = false;
    _last_report.reset();
    undo_btn->hide();
    _clear_results();
    _clear_chips();
    tune_frame->hide();
    confirm_frame->hide();
    if (!_busy()) {
        status->clear();
        _show_empty_state();
    }
    // One operation at a time: the new folder is analysed once the running operation has ended.
    analyze_btn->setEnabled(!_busy());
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
    // A chip keeps its whole text; on a narrow window the row is cut at its end instead.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chips_row->addWidget(chip);
    // Measured with the sheet's padding and weight, which apply only once the chip is polished.
    chip->ensurePolished();
    chip->setMinimumWidth(chip->sizeHint().width());
}

void MainWindow::_clear_results() {
    _drop_zone = nullptr;
    empty_layout(results_layout);
    results_view->result_model()->clear();
    results_stack->setCurrentWidget(results_area);
}

void MainWindow::_on_color_scheme_changed() {
    title_label->setText(_title_html());
    if (!_result) {
        return;
    }
    _rerender_keeping_flow_state();
}

void MainWindow::_rerender_keeping_flow_state() {
    // Only the result's own content is rebuilt: what the flows last showed stays as it was.
    const QString kept_status = status->text();
    const bool tune_shown = !tune_frame->isHidden();
    const bool confirm_shown = !confirm_frame->isHidden();
    const QString kept_confirmation = confirm_label->text();
    _render_result(*_result);
    status->setText(kept_status);
    if (_organised) {
        confirm_label->setText(kept_confirmation);
    }
    tune_frame->setVisible(tune_shown);
    confirm_frame->setVisible(confirm_shown);
}

// ---- Step 2: the result view ----

namespace {

QString chip_kind_name(core::ChipKind kind) {
    switch (kind) {
        case core::ChipKind::muted:
            return QStringLiteral("muted");
        case core::ChipKind::accent:
            return QStringLiteral("accent");
        case core::ChipKind::warn:
            return QStringLiteral("warn");
        case core::ChipKind::success:
            return QStringLiteral("success");
    }
    return {};
}

}  // namespace

QString MainWindow::_doc_icon(const QString& name) {
    return QString::fromStdString(core::document_icon(name.toStdString()));
}

void MainWindow::_render_result(const core::AnalysisResult& result) {
    _clear_results();
    core::ResultSummary summary = core::summarize(result, ungrouped_cb->isChecked());

    _clear_chips();
    for (const core::Chip& chip : summary.chips) {
        _add_chip(qtext(chip.text), chip_kind_name(chip.kind));
    }
    chips_row->addStretch(1);
    show_whole_chips(chips_row, chips_row->parentWidget()->width());

    status->setText(qtext(summary.engine_line));
    // Shown whenever the result can be re-grouped, also when the threshold left no group: the user must be
    // able to lower it again.
    tune_frame->setVisible(result.similarity_graph.has_value() && result.similarity_graph->size() >= 2);

    const std::optional<std::string> confirmation = summary.confirmation;
    results_view->result_model()->show(std::move(summary));
    results_stack->setCurrentWidget(results_view);

    if (!confirmation) {
        // Nothing to organise: the bar keeps whatever it showed (the analysis start has hidden it).
        return;
    }
    confirm_label->setText(qtext(*confirmation));
    confirm_frame->show();
}

// ---- The analyse and organise flows ----

void MainWindow::_begin_operation(Operation operation, const QString& text) {
    _running = operation;
    _stop = std::stop_source();
    _set_controls_busy(true);
    // Only an analysis and an organisation can stop midway; an undo runs to its end, every file it
    // handles checked and put back whole.
    cancel_btn->setVisible(operation == Operation::analysis || operation == Operation::organisation ||
                           operation == Operation::model_download);
    status->setText(text);
    progress->setRange(0, 0);
    progress->show();
}

template <typename Worker, typename Slot>
void MainWindow::_start_in_background(Worker* worker, Slot on_finished) {
    auto* thread = new QThread;
    _thread = thread;
    _worker = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &Worker::run);
    connect(worker, &Worker::finished, this, on_finished, Qt::QueuedConnection);
    connect(worker, &Worker::failed, this, &MainWindow::_on_failed, Qt::QueuedConnection);
    thread->start();
}

void MainWindow::_set_controls_busy(bool busy) {
    analyze_btn->setEnabled(!busy && _folder.has_value());
    organize_btn->setEnabled(!busy && !_moved);
    undo_btn->setEnabled(!busy);
    undo_open_btn->setEnabled(!busy);
    download_model_btn->setEnabled(!busy);
    // Nothing that changes what an operation works on can be touched while it runs.
    for (QWidget* control : std::initializer_list<QWidget*>{threshold_slider, recursive_cb, semantic_cb,
                                                            ungrouped_cb, move_radio, copy_radio}) {
        control->setEnabled(!busy);
    }
    cancel_btn->setVisible(busy);
    cancel_btn->setEnabled(busy);
    if (!busy) {
        _running = Operation::none;
    }
}

void MainWindow::_cancel() {
    if (!_busy()) {
        return;
    }
    _stop.request_stop();
    cancel_btn->setEnabled(false);
    if (!_close_pending) {
        status->setText(CANCELLING);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_busy()) {
        // A thread is never abandoned while it runs. An analysis is given up at its next document; an
        // organisation is left to finish, so that closing never leaves a folder half sorted.
        _close_pending = true;
        if (_running == Operation::analysis || _running == Operation::model_download) {
            _stop.request_stop();
        }
        status->setText(WAITING_TO_CLOSE);
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::_close_if_pending() {
    if (_close_pending && !_busy()) {
        _close_pending = false;
        close();
    }
}

void MainWindow::_start_analyze() {
    if (!_folder || _busy()) {
        return;
    }
    _regroup_timer->stop();
    _clear_results();
    _clear_chips();
    tune_frame->hide();
    confirm_frame->hide();
    // The results get the room while they are on their way.
    options_toggle->setChecked(false);
    _moved = false;
    _organised = false;
    _last_report.reset();
    undo_btn->hide();
    _analyzed_folder = _folder;
    _begin_operation(Operation::analysis, QStringLiteral("Analizando…"));
    auto* worker = new AnalyzeWorker(*_folder, threshold_slider->value() / 100.0, recursive_cb->isChecked(),
                                     semantic_cb->isChecked(), _stop.get_token());
    connect(worker, &AnalyzeWorker::progress, this, &MainWindow::_on_progress, Qt::QueuedConnection);
    _start_in_background(worker, &MainWindow::_on_analyzed);
}

void MainWindow::_on_progress(core::Phase phase, int current, int total) {
    if (!_close_pending && !_stop.stop_requested()) {
        status->setText(qtext(core::progress_text(phase, static_cast<std::size_t>(std::max(current, 0)),
                                                  static_cast<std::size_t>(std::max(total, 0)))));
    }
    // Reading counts documents and comparing counts rows of the comparison: both can show how far they are.
    const bool counted =
        (phase == core::Phase::extracting && total != 0) || (phase == core::Phase::comparing && total > 1);
    if (counted) {
        progress->setRange(0, total);
        progress->setValue(current);
    } else {
        progress->setRange(0, 0);
    }
}

void MainWindow::_on_analyzed(AnalysisResultPtr result) {
    _stop_thread();
    progress->hide();
    _set_controls_busy(false);
    // A result for a folder that is no longer the chosen one is not shown.
    if (result && _analyzed_folder == _folder) {
        _result = std::move(result);
        _render_result(*_result);
    } else if (!_close_pending) {
        _show_empty_state();
    }
    _close_if_pending();
}

void MainWindow::_on_failed(const QString& message) {
    const Operation ended = _running;
    const bool stopped = _stop.stop_requested();
    _stop_thread();
    progress->hide();
    _set_controls_busy(false);
    if (ended == Operation::analysis && stopped) {
        // The user asked for it: no error box, just where things stand.
        status->setText(QString::fromUtf8(core::CANCELLED_MESSAGE));
        if (!_close_pending) {
            _show_empty_state();
        }
    } else if (ended == Operation::model_download && stopped) {
        status->setText(DOWNLOAD_CANCELLED);
    } else {
        status->setText(ended == Operation::organisation                             ? ORGANISATION_FAILED
                        : ended == Operation::undo || ended == Operation::undo_check ? UNDO_FAILED
                        : ended == Operation::model_download                         ? DOWNLOAD_FAILED
                                                                                     : ANALYSIS_FAILED);
        if (!_close_pending) {
            Dialogs::critical(this, QStringLiteral("Error"), message);
        }
    }
    _close_if_pending();
}

void MainWindow::_stop_thread() {
    if (_thread == nullptr) {
        return;
    }
    // The worker's emission is the last thing it does, so this wait is short.
    _thread->quit();
    _thread->wait();
    delete _worker;
    delete _thread;
    _worker = nullptr;
    _thread = nullptr;
    // The download's thread has ended: the offline switches go back on, on this thread.
    _download_permit.reset();
}

void MainWindow::_on_threshold_changed(int value) {
    _update_threshold_label(value);
    if (_result && _result->similarity_graph && !_regroup_timer->isActive()) {
        _regroup_timer->start();
    }
}

void MainWindow::_on_threshold_released() {
    _regroup_timer->stop();
    if (!_result || !_result->similarity_graph || _busy()) {
        return;
    }
    core::regroup(*_result, threshold_slider->value() / 100.0);
    _render_result(*_result);
}

void MainWindow::_organize() {
    if (!_result || _busy() || _moved) {
        return;
    }
    // What is organised is exactly what the slider's label describes, even mid-move.
    if (_regroup_timer->isActive()) {
        _on_threshold_released();
    }
    const bool copy = copy_radio->isChecked();
    core::PlanOptions options;
    options.mode = copy ? core::TransferMode::copy : core::TransferMode::move;
    options.include_ungrouped = ungrouped_cb->isChecked();
    core::OrganizePlan plan;
    try {
        plan = core::build_plan(*_result, options);
    } catch (...) {
        // A destination the safety guard refuses, or a folder that cannot be inspected.
        Dialogs::critical(this, QStringLiteral("Error"), detail::current_failure_message());
        return;
    }
    // A folder deleted since the analysis is refused before anything is asked or created.
    std::error_code ec;
    if (!std::filesystem::is_directory(_result->folder, ec)) {
        Dialogs::critical(this, QStringLiteral("Error"),
                          QStringLiteral("La carpeta ya no existe: ") + to_qstring(_result->folder));
        return;
    }
    const QMessageBox::StandardButton answer =
        // "No" is the default, so a stray Enter never starts moving files.
        Dialogs::question(this, QStringLiteral("Confirmar"), qtext(core::confirmation_text(plan)),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }

    _begin_operation(Operation::organisation, QStringLiteral("Organizando…"));
    core::ExecuteOptions execute_options = core::execute_options_for(*_result);
    execute_options.watch.stop = _stop.get_token();
    _moved_pending = !copy;
    auto* worker = new OrganizeWorker(std::move(plan), std::move(execute_options));
    connect(worker, &OrganizeWorker::progress, this, &MainWindow::_on_organize_progress,
            Qt::QueuedConnection);
    _start_in_background(worker, &MainWindow::_on_organized);
}

void MainWindow::_on_organize_progress(int handled, int total) {
    progress->setRange(0, std::max(total, 1));
    progress->setValue(std::min(handled, total));
    if (!_close_pending && !_stop.stop_requested()) {
        status->setText(qtext(core::organizing_text(static_cast<std::size_t>(std::max(handled, 0)),
                                                    static_cast<std::size_t>(std::max(total, 0)))));
    }
}

void MainWindow::_on_organized(OrganizeResultPtr result) {
    _stop_thread();
    progress->hide();
    // Once anything may have moved, the held result no longer describes the folder: re-grouping ends,
    // and after a move organising it again could only fail.
    _moved = _moved_pending && result && !result->done.empty();
    _organised = true;
    _set_controls_busy(false);
    if (_result) {
        _result->similarity_graph.reset();
    }
    tune_frame->hide();
    const QString message = result ? qtext(core::completion_text(*result)) : QString();
    const QString summary = message.section(u'\n', 0, 0);
    status->setText(summary);
    confirm_label->setText(
        _moved ? summary + QStringLiteral(" Para volver a ordenar, analiza la carpeta de nuevo.") : summary);
    _last_report = result && !result->done.empty() ? result->report_path : std::nullopt;
    undo_btn->setVisible(_last_report.has_value());
    std::vector<std::pair<std::filesystem::path, std::string>> problems;
    if (result) {
        for (const auto& [move, reason] : result->failed) {
            problems.emplace_back(move.source, reason);
        }
    }
    show_outcome(this, QStringLiteral("Organización completa"), QStringLiteral("Organización con errores"), message,
                 problems, result && result->report_error);
    _close_if_pending();
}

// ---- Undo ----

void MainWindow::_undo_last() {
    if (_last_report && !_busy()) {
        _undo_from(*_last_report);
    }
}

void MainWindow::_choose_undo_record() {
    if (_busy()) {
        return;
    }
    // Where this window's organisations leave their reports, when there is one.
    QString start;
    if (_folder) {
        const auto organised = *_folder / std::string(core::ORGANIZED_FOLDER_NAME);
        std::error_code ec;
        start = to_qstring(std::filesystem::is_directory(organised, ec) ? organised : *_folder);
    }
    const QString chosen =
        Dialogs::existing_file(this, QStringLiteral("Elige el reporte de la organización que quieres deshacer"),
                               start, QStringLiteral("Reportes de Tramelo (*.json *.jsonl)"));
    if (!chosen.isEmpty()) {
        _undo_from(to_path(chosen));
    }
}

// Two background steps with the question between them: looking at the files (nothing changes), then,
// after a yes, undoing.
void MainWindow::_undo_from(const std::filesystem::path& record_file) {
    _begin_operation(Operation::undo_check, QStringLiteral("Comprobando la organización…"));
    _start_in_background(new UndoPlanWorker(record_file), &MainWindow::_on_undo_planned);
}

void MainWindow::_on_undo_planned(UndoPlanPtr plan) {
    _stop_thread();
    progress->hide();
    _set_controls_busy(false);
    status->clear();
    if (_close_pending || !plan) {
        _close_if_pending();
        return;
    }
    const QString what = qtext(core::undo_plan_text(*plan));
    if (!plan->has_work()) {
        status->setText(what.section(u'\n', 0, 0));
        Dialogs::information(this, QStringLiteral("Deshacer"), what);
        return;
    }
    const QMessageBox::StandardButton answer = Dialogs::question(
        this, QStringLiteral("Confirmar"),
        QStringLiteral("Deshacer la organización de ") + to_qstring(plan->record.base_dir) + QStringLiteral("\n\n") +
            what + QStringLiteral("\n\n¿Continuar?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    _begin_operation(Operation::undo, QStringLiteral("Deshaciendo…"));
    _start_in_background(new UndoWorker(std::move(*plan)), &MainWindow::_on_undone);
}

void MainWindow::_on_undone(UndoResultPtr result) {
    _stop_thread();
    progress->hide();
    const QString message = result ? qtext(core::undo_completion_text(*result)) : QString();
    const QString summary = message.section(u'\n', 0, 1).replace(u'\n', u' ');
    if (result && !result->nothing_to_do) {
        // What this window organised is back where it was: the same result can be organised again.
        const bool all_back = result->left.empty();
        if (all_back) {
            _moved = false;
        }
        _last_report.reset();
        undo_btn->hide();
        if (_organised) {
            confirm_label->setText(summary);
        }
    }
    _set_controls_busy(false);
    status->setText(summary);
    show_outcome(this, QStringLiteral("Deshacer completo"), QStringLiteral("Deshacer con avisos"), message,
                 result ? result->left : std::vector<std::pair<std::filesystem::path, std::string>>{},
                 result && result->report_error);
    _close_if_pending();
}

// ---- The sentence model ----

void MainWindow::_update_model_button() {
    bool present = true;
    try {
        core::semantic::find_model_files(_model_manifest.model_name);
    } catch (const core::Error&) {
        present = false;
    }
    download_model_btn->setVisible(!present);
}

void MainWindow::_download_model() {
    if (_busy()) {
        return;
    }
    _begin_operation(Operation::model_download, QStringLiteral("Descargando el modelo…"));
    // No other thread runs now: the environment can change safely.
    _download_permit = std::make_unique<core::semantic::ModelDownloadPermit>();
    auto* worker = new ModelDownloadWorker(*_download_permit, _model_manifest, _stop.get_token());
    connect(worker, &ModelDownloadWorker::progress, this, &MainWindow::_on_model_progress,
            Qt::QueuedConnection);
    _start_in_background(worker, &MainWindow::_on_model_downloaded);
}

void MainWindow::_on_model_progress(qint64 done, qint64 total) {
    if (total <= 0) {
        return;
    }
    // Thousandths: a bar's range is an int, and the count of bytes need not fit one.
    const int permille = static_cast<int>(std::min<qint64>(done, total) * 1000 / total);
    progress->setRange(0, 1000);
    progress->setValue(permille);
    if (!_close_pending && !_stop.stop_requested()) {
        status->setText(QString::fromStdString(
            core::downloading_text(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total))));
    }
}

void MainWindow::_on_model_downloaded(ModelDownloadResultPtr) {
    _stop_thread();
    progress->hide();
    _set_controls_busy(false);
    _update_model_button();
    status->setText(QStringLiteral(
        "Modelo descargado. La detección inteligente ya está disponible para el próximo análisis."));
    _close_if_pending();
}

}  // namespace tramelo::gui
