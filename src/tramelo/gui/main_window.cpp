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
#include <QStringList>
#include <QStyle>
#include <QStyleHints>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <system_error>
#include <utility>

#include "tramelo/core/execute.hpp"
#include "tramelo/core/messages.hpp"
#include "tramelo/core/pipeline.hpp"
#include "tramelo/core/plan.hpp"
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

// Text for rich-text markup: the five characters that could open markup become character references.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                out += QStringLiteral("&amp;");
                break;
            case u'<':
                out += QStringLiteral("&lt;");
                break;
            case u'>':
                out += QStringLiteral("&gt;");
                break;
            case u'"':
                out += QStringLiteral("&quot;");
                break;
            case u'\'':
                out += QStringLiteral("&#x27;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString qtext(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// A file name as the platform spells it, also when it is not valid UTF-8.
QString file_name_text(const std::filesystem::path& p) {
    return to_qstring(p.filename());
}

QLabel* rich_label(const QString& html, const QString& sheet) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setStyleSheet(sheet);
    return label;
}

const QString ROW_INDENT = QStringLiteral("&nbsp;&nbsp;&nbsp;");
const QString ROW_SEPARATOR = QStringLiteral(" &nbsp;·&nbsp; ");
const QString WAITING_TO_CLOSE = QStringLiteral("Esperando a que termine la operación en curso…");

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

MainWindow::~MainWindow() {
    // A running operation is never abandoned: its thread ends before the window's objects go.
    _stop_thread();
}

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
    if (!_result) {
        return;
    }
    // Colours only: what the flows last showed stays as it was.
    const QString kept_status = status->text();
    const bool tune_shown = !tune_frame->isHidden();
    const bool confirm_shown = !confirm_frame->isHidden();
    _render_result(*_result);
    status->setText(kept_status);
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

// A name the summary carries as the platform's bytes, also when they are not valid UTF-8.
QString name_text(const std::string& name) {
    return file_name_text(std::filesystem::path(name));
}

// The frame every card is drawn in; `kind` is what the style sheet and the tests know it by.
std::pair<QFrame*, QVBoxLayout*> card_frame(const QString& kind) {
    auto* card = new QFrame;
    card->setProperty("card", kind);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    return {card, layout};
}

// The icon and the bold title, then the card's facts in the muted colour.
QLabel* card_head(const core::Card& card) {
    QStringList facts;
    for (const std::string& fact : card.facts) {
        facts << escaped(qtext(fact));
    }
    return rich_label(QStringLiteral("%1&nbsp; <b>%2</b><span style='color:%3;'>%4%5</span>")
                          .arg(qtext(card.icon), escaped(qtext(card.title)), COLORS.q("muted"), ROW_SEPARATOR,
                               facts.join(ROW_SEPARATOR)),
                      QStringLiteral("font-size:14px; border:none;"));
}

// A group member: the name in the text colour, its similarity or the document it repeats, its date.
QString group_row_html(const core::DocumentRow& row) {
    const QString muted = COLORS.q("muted");
    QStringList parts;
    parts << QStringLiteral("%1 <span style='color:%2;'>%3</span>")
                 .arg(qtext(row.icon), COLORS.q("text"), escaped(name_text(row.name)));
    if (row.mark == core::RowMark::clone) {
        parts << QStringLiteral("<b style='color:%1;'>%2</b><span style='color:%3;'> %4 %5</span>")
                     .arg(COLORS.q("warn"), escaped(qtext(row.mark_text)), muted, qtext(core::IDENTICAL_TO),
                          escaped(name_text(row.original)));
    } else if (row.mark == core::RowMark::similarity) {
        parts << QStringLiteral("<span style='color:%1;'>%2</span>")
                     .arg(COLORS.q("accent"), escaped(qtext(row.mark_text)));
    }
    if (!row.saved.empty()) {
        parts << QStringLiteral("<span style='color:%1;'>%2</span>").arg(muted, escaped(qtext(row.saved)));
    }
    return ROW_INDENT + parts.join(ROW_SEPARATOR);
}

// A loose document, in the row's muted colour; only why it could not be read stands out.
QString loose_row_html(const core::DocumentRow& row) {
    QStringList parts;
    parts << qtext(row.icon) + u' ' + escaped(name_text(row.name));
    if (row.mark == core::RowMark::unreadable) {
        parts << QStringLiteral("<span style='color:%1;'>%2</span>")
                     .arg(COLORS.q("warn"), escaped(qtext(row.mark_text)));
    }
    if (!row.saved.empty()) {
        parts << escaped(qtext(row.saved));
    }
    return ROW_INDENT + parts.join(ROW_SEPARATOR);
}

}  // namespace

QString MainWindow::_doc_icon(const QString& name) {
    return QString::fromStdString(core::document_icon(name.toStdString()));
}

void MainWindow::_render_result(const core::AnalysisResult& result) {
    _clear_results();
    const core::ResultSummary summary = core::summarize(result);

    _clear_chips();
    for (const core::Chip& chip : summary.chips) {
        _add_chip(qtext(chip.text), chip_kind_name(chip.kind));
    }
    chips_row->addStretch(1);

    status->setText(qtext(summary.engine_line));
    tune_frame->setVisible(result.sim_matrix.has_value() && summary.groups >= 1);

    if (summary.empty_text) {
        auto* empty = new QLabel(qtext(*summary.empty_text));
        empty->setObjectName(QStringLiteral("subtitle"));
        empty->setContentsMargins(20, 20, 20, 20);
        results_layout->addWidget(empty);
    } else {
        results_layout->addWidget(step_label(QStringLiteral("PASO 2 · REVISA LOS GRUPOS")));
        for (const core::Card& card : summary.group_cards) {
            results_layout->addWidget(_group_card(card));
        }
    }
    if (summary.loose_card) {
        results_layout->addWidget(_loose_card(*summary.loose_card));
    }

    if (!summary.confirmation) {
        // Nothing to organise: the bar keeps whatever it showed (the analysis start has hidden it).
        return;
    }
    confirm_label->setText(qtext(*summary.confirmation));
    confirm_frame->show();
}

QFrame* MainWindow::_group_card(const core::Card& card) {
    auto [frame, layout] = card_frame(QStringLiteral("group"));
    auto* head_row = new QHBoxLayout;
    head_row->addWidget(card_head(card));
    head_row->addStretch(1);
    auto* pill = new QLabel(qtext(card.badge));
    pill->setTextFormat(Qt::PlainText);
    pill->setProperty("chip", chip_kind_name(core::ChipKind::accent));
    head_row->addWidget(pill);
    layout->addLayout(head_row);

    for (const core::DocumentRow& row : card.rows) {
        QLabel* label = rich_label(group_row_html(row), QStringLiteral("border:none;"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    return frame;
}

QFrame* MainWindow::_loose_card(const core::Card& card) {
    auto [frame, layout] = card_frame(QStringLiteral("loose"));
    layout->addWidget(card_head(card));

    const QString row_sheet = QStringLiteral("color:%1; border:none;").arg(COLORS.q("muted"));
    for (const core::DocumentRow& row : card.rows) {
        QLabel* label = rich_label(loose_row_html(row), row_sheet);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    return frame;
}

// ---- The analyse and organise flows ----

void MainWindow::_set_controls_busy(bool busy) {
    analyze_btn->setEnabled(!busy && _folder.has_value());
    organize_btn->setEnabled(!busy);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_busy()) {
        // Copies and moves must not stop half-way, and a thread is never abandoned while it runs.
        _close_pending = true;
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
    _clear_results();
    _clear_chips();
    tune_frame->hide();
    confirm_frame->hide();
    _set_controls_busy(true);
    progress->setRange(0, 0);
    progress->show();
    status->setText(QStringLiteral("Analizando…"));

    auto* thread = new QThread;
    auto* worker = new AnalyzeWorker(*_folder, threshold_slider->value() / 100.0, recursive_cb->isChecked(),
                                     semantic_cb->isChecked());
    _thread = thread;
    _worker = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &AnalyzeWorker::run);
    connect(worker, &AnalyzeWorker::progress, this, &MainWindow::_on_progress, Qt::QueuedConnection);
    connect(worker, &AnalyzeWorker::finished, this, &MainWindow::_on_analyzed, Qt::QueuedConnection);
    connect(worker, &AnalyzeWorker::failed, this, &MainWindow::_on_failed, Qt::QueuedConnection);
    thread->start();
}

void MainWindow::_on_progress(core::Phase phase, int current, int total) {
    if (!_close_pending) {
        status->setText(qtext(core::phase_text(phase)));
    }
    if (phase == core::Phase::extracting && total != 0) {
        progress->setRange(0, total);
        progress->setValue(current);
    } else {
        progress->setRange(0, 0);
    }
}

void MainWindow::_on_analyzed(AnalysisResultPtr result) {
    _stop_thread();
    if (result) {
        _result = std::move(result);
    }
    progress->hide();
    _set_controls_busy(false);
    if (_result) {
        _render_result(*_result);
    }
    _close_if_pending();
}

void MainWindow::_on_failed(const QString& message) {
    _stop_thread();
    progress->hide();
    _set_controls_busy(false);
    Dialogs::critical(this, QStringLiteral("Error"), message);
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
}

void MainWindow::_on_threshold_released() {
    if (!_result || !_result->sim_matrix) {
        return;
    }
    core::regroup(*_result, threshold_slider->value() / 100.0);
    _render_result(*_result);
}

void MainWindow::_organize() {
    if (!_result || _busy()) {
        return;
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
    const QMessageBox::StandardButton answer =
        // "No" is the default, so a stray Enter never starts moving files.
        Dialogs::question(this, QStringLiteral("Confirmar"), qtext(core::confirmation_text(plan)),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }

    _set_controls_busy(true);
    status->setText(QStringLiteral("Organizando…"));
    auto* thread = new QThread;
    auto* worker = new OrganizeWorker(std::move(plan), core::execute_options_for(*_result));
    _thread = thread;
    _worker = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &OrganizeWorker::run);
    connect(worker, &OrganizeWorker::finished, this, &MainWindow::_on_organized, Qt::QueuedConnection);
    connect(worker, &OrganizeWorker::failed, this, &MainWindow::_on_failed, Qt::QueuedConnection);
    thread->start();
}

void MainWindow::_on_organized(OrganizeResultPtr result) {
    _stop_thread();
    _set_controls_busy(false);
    if (_result) {
        // Organised documents may have moved: the kept similarities no longer describe the folder.
        _result->sim_matrix.reset();
    }
    tune_frame->hide();
    const QString message = result ? qtext(core::completion_text(*result)) : QString();
    Dialogs::information(this, QStringLiteral("Organización completa"), message);
    status->setText(message.section(u'\n', 0, 0));
    _close_if_pending();
}

}  // namespace tramelo::gui
