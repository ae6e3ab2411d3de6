#include "tramelo/gui/main_window.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QLabel>
#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShortcut>
#include <QSizePolicy>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <system_error>
#include <utility>

#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/core/organising/report.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/gui/confirm_bar.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/marks_dialog.hpp"
#include "tramelo/gui/worker.hpp"
#include "tramelo/gui/result_panel.hpp"
#include "tramelo/gui/source_panel.hpp"
#include "tramelo/gui/style.hpp"
#include "tramelo/gui/tune_panel.hpp"
#include "tramelo/gui/widgets.hpp"
#include "tramelo/resources.hpp"
#include "tramelo/version.hpp"

namespace tramelo::gui {

namespace {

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

QString qtext(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// What the status line says while each operation starts.
QString starting_text(Operation operation) {
    switch (operation) {
        case Operation::analysis:
            return QStringLiteral("Analizando…");
        case Operation::organisation:
            return QStringLiteral("Organizando…");
        case Operation::undo_check:
            return qtext(core::undo_checking_text(0, 0));
        case Operation::undo:
            return qtext(core::undoing_text(0, 0));
        case Operation::model_download:
            return QStringLiteral("Descargando el modelo…");
        case Operation::none:
            break;
    }
    return {};
}

// What the status line says after an operation failed.
QString failed_text(Operation operation) {
    switch (operation) {
        case Operation::organisation:
            return QStringLiteral("No se pudo organizar la carpeta.");
        case Operation::undo_check:
        case Operation::undo:
            return QStringLiteral("No se pudo deshacer la organización.");
        case Operation::model_download:
            return QStringLiteral("No se pudo descargar el modelo.");
        case Operation::analysis:
        case Operation::none:
            break;
    }
    return QStringLiteral("No se pudo analizar la carpeta.");
}

// Said before an analysis, so that the engine it will use is no surprise.
const QString SEMANTIC_MISSING = QStringLiteral(
    "La detección inteligente no está disponible en este equipo, así que se comparará por palabras. Su modelo "
    "se descarga desde «Opciones avanzadas».");
const QString WAITING_TO_CLOSE = QStringLiteral("Esperando a que termine la operación en curso…");
const QString CANCELLING = QStringLiteral("Cancelando…");
const QString CANCEL = QStringLiteral("Cancelar");
const QString OPEN_FOLDER = QStringLiteral("Abrir la carpeta organizada");
const QString SHOW_REPORT = QStringLiteral("Ver el reporte");
const QString UNDO_CHECK_CANCELLED = QStringLiteral("Comprobación cancelada: no se ha deshecho nada.");
const QString DOWNLOAD_CANCELLED =
    QStringLiteral("Descarga cancelada. Lo ya descargado se conserva: la próxima vez continúa desde ahí.");
// How many failure reasons the warning after an organisation lists; the report has them all.
constexpr int SHOWN_FAILURES = 3;
// Below this height the header's brand row is left out, so the list keeps its room at 800×600.
constexpr int FULL_HEADER_HEIGHT = 680;

}  // namespace

MainWindow::MainWindow() {
    _session = new Session(this);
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

    _build_header(root);

    _source = new SourcePanel;
    _source->set_model_present(_session->model_present());
    connect(_source, &SourcePanel::choose_requested, this, [this] { _choose_folder(); });
    connect(_source, &SourcePanel::analyse_requested, this, [this] { _start_analyze(); });
    connect(_source, &SourcePanel::cancel_requested, this, [this] { _cancel(); });
    connect(_source, &SourcePanel::download_requested, this, [this] { _session->download_model(); });
    connect(_source, &SourcePanel::undo_record_requested, this, [this] { _choose_undo_record(); });
    connect(_source, &SourcePanel::marks_requested, this, [this] { _open_marks(); });
    connect(_source, &SourcePanel::options_changed, this, [this] { _on_options_changed(); });
    root->addWidget(_source);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("progressBar"));
    _progress->setFixedHeight(10);
    _progress->hide();
    root->addWidget(_progress);

    // Long lines (the engine's, a failure's) wrap instead of widening the window.
    auto* status_row = new QHBoxLayout;
    _status = new WrappedLabel;
    _status->setObjectName(QStringLiteral("status"));
    status_row->addWidget(_status, 1);
    // Offered once an option that changes what an analysis finds has changed under a result on show.
    _reanalyse = new QPushButton(QStringLiteral("Analizar de nuevo"));
    _reanalyse->setObjectName(QStringLiteral("reanalyseBtn"));
    _reanalyse->setCursor(Qt::PointingHandCursor);
    _reanalyse->hide();
    connect(_reanalyse, &QPushButton::clicked, this, [this] { _start_analyze(); });
    status_row->addWidget(_reanalyse, 0, Qt::AlignVCenter);
    root->addLayout(status_row);

    _results = new ResultPanel;
    _tune = _results->tune();
    connect(_tune, &TunePanel::threshold_chosen, this, [this](double threshold) { _session->regroup(threshold); });
    connect(_results, &ResultPanel::action_requested, this, &MainWindow::_on_action);
    connect(_results, &ResultPanel::choose_requested, this, [this] { _choose_folder(); });
    connect(_results, &ResultPanel::offer_accepted, this, [this] {
        // The only offer in place of the groups: to read the subfolders as well.
        _source->set_recursive(true);
        _start_analyze();
    });
    root->addWidget(_results, 1);

    // Step 3: the confirmation bar, shown with a result.
    _confirm = new ConfirmBar;
    connect(_confirm, &ConfirmBar::include_loose_changed, this, [this] {
        if (_session->result() && !_session->busy()) {
            _rerender_keeping_flow_state();
        }
    });
    connect(_confirm, &ConfirmBar::organise_requested, this, [this] { _organize(); });
    connect(_confirm, &ConfirmBar::undo_requested, this, [this] { _undo_last(); });
    connect(_confirm, &ConfirmBar::open_folder_requested, this, [this] { _open_organised_folder(); });
    connect(_confirm, &ConfirmBar::open_report_requested, this, [this] { _open_report(); });
    _confirm->hide();
    root->addWidget(_confirm);

    _connect_session();
    _add_shortcuts();
    _source->focus_first();

    // The application follows the system's colour scheme; the window only redraws what it coloured.
    if (ThemeNotifier* notifier = theme_notifier()) {
        connect(notifier, &ThemeNotifier::themeChanged, this, [this] { _on_color_scheme_changed(); });
    }
}

MainWindow::~MainWindow() {
    // The session goes first, while the window is whole: it waits for a running operation's thread.
    delete _session;
    _session = nullptr;
}

void MainWindow::_build_header(QVBoxLayout* root) {
    _header = new QWidget;
    _header->setObjectName(QStringLiteral("header"));
    auto* header = new QVBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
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
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("title"));
    _title->setTextFormat(Qt::RichText);
    _title->setText(title_html());
    title_row->addWidget(_title);
    title_row->addSpacing(8);
    // The subtitle shares the title's row, and gives way first when the window is narrow.
    auto* subtitle =
        new WholeLabel(QStringLiteral("🔒  Encuentra y ordena tus documentos parecidos — 100% en tu equipo."));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setMinimumWidth(0);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_row->addWidget(subtitle, 1, Qt::AlignBottom);
    header->addLayout(title_row);
    root->addWidget(_header);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // On a short window the brand gives its row to the results; the title bar still names the program.
    _header->setVisible(height() >= FULL_HEADER_HEIGHT);
}

void MainWindow::_connect_session() {
    connect(_session, &Session::started, this, [this](Operation operation) { _on_started(operation); });
    connect(_session, &Session::progressed, this,
            [this](const QString& text, int value, int maximum) { _on_progressed(text, value, maximum); });
    connect(_session, &Session::ended, this, [this] { _on_ended(); });
    connect(_session, &Session::result_changed, this, [this](bool fresh) {
        _render_result();
        if (fresh) {
            // A new result is read from its top, wherever the last one was left.
            _results->scroll_to_top();
        }
        _close_if_pending();
    });
    connect(_session, &Session::analysis_dropped, this, [this] { _on_analysis_dropped(); });
    connect(_session, &Session::organised_done, this, [this](const OrganizeResultPtr& r) { _on_organized(r); });
    connect(_session, &Session::undo_planned, this, [this](const UndoPlanPtr& plan) { _on_undo_planned(plan); });
    connect(_session, &Session::undone, this, [this](const UndoResultPtr& r) { _on_undone(r); });
    connect(_session, &Session::model_downloaded, this, [this] { _on_model_downloaded(); });
    // The same groups with a decision more: the list keeps its folds, its place and the keyboard's line.
    connect(_session, &Session::decisions_changed, this, [this] { _render_result(true); });
    connect(_session, &Session::decisions_dropped, this, [this](const QString& text) { _status->setText(text); });
    connect(_session, &Session::failed, this, [this](Operation operation, const QString& message, bool stopped) {
        _on_failed(operation, message, stopped);
    });
}

void MainWindow::_add_shortcuts() {
    // The keyboard reaches every step: choose, analyse, cancel. Enter is no shortcut: it belongs to the
    // focused button (keyPressEvent).
    auto add_shortcut = [this](const QKeySequence& keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    add_shortcut(QKeySequence::Open, [this] { _choose_folder(); });
    add_shortcut(QKeySequence(Qt::Key_F5), [this] { _analyze_again(); });
    add_shortcut(QKeySequence(Qt::Key_Escape), [this] { _cancel(); });
}

QString MainWindow::title_html() {
    return QStringLiteral("Tra<span style=\"color:%1;\">melo</span>").arg(COLORS.q("accent"));
}

// ---- Step 1: the folder ----

void MainWindow::_choose_folder() {
    // The dialog starts where the user was last, else at home, never in the program's working folder.
    const std::optional<std::filesystem::path>& current = _session->folder();
    const QString start = current ? to_qstring(*current) : QDir::homePath();
    const QString folder =
        Dialogs::existing_directory(this, QStringLiteral("Elige una carpeta con documentos"), start);
    if (!folder.isEmpty()) {
        _set_folder(folder);
    }
}

void MainWindow::open_folder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) {
        _status->setText((QFileInfo::exists(folder) ? QStringLiteral("No es una carpeta: ")
                                                    : QStringLiteral("No existe la carpeta: ")) +
                         QDir::toNativeSeparators(folder));
        return;
    }
    _set_folder(QFileInfo(folder).absoluteFilePath());
    _start_analyze();
}

void MainWindow::_set_folder(const QString& folder) {
    // What is shown and what would be organised always belong to the folder on display: the previous
    // folder's groups go, and a running analysis of it is stopped and dropped when it ends.
    const bool stops_analysis = _session->state().running == Operation::analysis;
    _session->choose_folder(to_path(folder));
    _source->show_folder(QDir::toNativeSeparators(folder));
    if (stops_analysis) {
        _show_cancelling();
    }
    _tune->drop_pending();
    _confirm->set_undo_shown(false);
    _confirm->set_places_shown(false, false);
    _results->clear();
    _confirm->hide();
    _reanalyse->hide();
    if (!_session->busy()) {
        _status->setText(_source->prefer_semantic() && !_session->model_present() ? SEMANTIC_MISSING : QString());
        _show_empty_state();
    }
    // One operation at a time: the new folder is analysed once the running operation has ended.
    _source->set_can_analyse(!_session->busy());
}

void MainWindow::_start_analyze() {
    if (!_session->folder() || _session->busy()) {
        return;
    }
    _tune->drop_pending();
    _results->clear();
    _confirm->hide();
    _reanalyse->hide();
    // The results get the room while they are on their way.
    _source->fold_options();
    _confirm->set_undo_shown(false);
    _confirm->set_places_shown(false, false);
    _session->analyse(_tune->threshold(), _source->recursive(), _source->prefer_semantic());
}

void MainWindow::_analyze_again() {
    if (!_source->can_analyse()) {
        return;
    }
    if (_session->result()) {
        const QMessageBox::StandardButton answer = Dialogs::question(
            this, QStringLiteral("Analizar de nuevo"),
            QStringLiteral("Se volverá a leer la carpeta y los grupos que ves ahora se sustituirán por los "
                           "nuevos. ¿Continuar?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    _start_analyze();
}

void MainWindow::_on_options_changed() {
    // The groups on show were found with the options as they were: say so, and offer to look again. Without
    // a result the next analysis takes the options anyway.
    if (!_session->result() || _session->busy()) {
        return;
    }
    _status->setText(QStringLiteral("Cambiaste las opciones: los grupos que ves son del análisis anterior."));
    _reanalyse->show();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Buttons outside dialogs leave Enter to their window; here it presses the focused one, as Space
        // does. Any other control keeps it to itself.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button != nullptr && button->isEnabled() && button->isVisible()) {
            event->accept();
            button->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

// ---- Operations as they start, go on and end ----

void MainWindow::_on_started(Operation operation) {
    _set_controls_busy(true);
    // Every operation can stop midway; an organisation and an undo between two files, each file handled
    // whole.
    _source->set_cancellable(operation != Operation::none);
    _status->setText(starting_text(operation));
    if (operation == Operation::organisation) {
        _confirm->set_sentence(starting_text(operation));
    }
    _progress->setRange(0, 0);
    _progress->show();
}

void MainWindow::_on_progressed(const QString& text, int value, int maximum) {
    if (!_close_pending && !text.isNull()) {
        _status->setText(text);
        // Step 3 says how far the organisation is, rather than that nothing has moved yet.
        if (_session->state().running == Operation::organisation) {
            _confirm->set_sentence(text);
        }
    }
    if (maximum > 0) {
        _progress->setRange(0, maximum);
        _progress->setValue(value);
    } else {
        _progress->setRange(0, 0);
    }
}

void MainWindow::_on_ended() {
    _progress->hide();
    _set_controls_busy(false);
}

void MainWindow::_set_controls_busy(bool busy) {
    _source->set_busy(busy, _session->folder().has_value());
    _confirm->set_busy(busy, _session->can_organise());
    _tune->set_busy(busy);
}

void MainWindow::_cancel() {
    if (_session->cancel()) {
        _show_cancelling();
    }
}

void MainWindow::_show_cancelling() {
    _source->cancel_sent();
    if (!_close_pending) {
        _status->setText(CANCELLING);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_session->busy()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // A thread is never abandoned while it runs: the window closes once the operation has ended.
    event->ignore();
    if (_close_pending) {
        return;
    }
    const Operation running = _session->state().running;
    if (running == Operation::organisation || running == Operation::undo) {
        // Both can stop between two files, as Esc stops them; whether they should is the user's call.
        const QString question =
            running == Operation::organisation
                ? QStringLiteral("Tramelo está organizando la carpeta. Si lo detienes, termina el archivo en curso, "
                                 "deja el resto donde está y el reporte dice lo que se hizo.\n\n"
                                 "¿Detener la organización y cerrar?")
                : QStringLiteral("Tramelo está deshaciendo una organización. Si lo detienes, termina el archivo "
                                 "en curso, deja el resto donde está y el reporte dice lo que se deshizo; "
                                 "deshacer de nuevo termina el resto.\n\n¿Detener y cerrar?");
        const QMessageBox::StandardButton answer = Dialogs::question(
            this, QStringLiteral("¿Detener y cerrar?"), question, QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
        if (!_session->busy()) {
            // It ended while the question was open.
            close();
            return;
        }
        _session->cancel();
    }
    _close_pending = true;
    _session->give_up_for_close();
    _status->setText(WAITING_TO_CLOSE);
}

void MainWindow::_close_if_pending() {
    if (_close_pending && !_session->busy()) {
        _close_pending = false;
        close();
    }
}

void MainWindow::_on_analysis_dropped() {
    if (!_close_pending) {
        _show_empty_state();
    }
    _close_if_pending();
}

void MainWindow::_show_empty_state() {
    QString chosen;
    if (const auto& folder = _session->folder()) {
        // Its own name reads best; the root has none, and shows whole.
        chosen = to_qstring(folder->has_filename() ? folder->filename() : *folder);
    }
    _results->show_empty_state(chosen);
}

void MainWindow::_show_previous_result() {
    if (_close_pending) {
        return;
    }
    if (!_session->result()) {
        _show_empty_state();
        return;
    }
    // Step 3 still says what was done with it, when anything was.
    const QString kept_sentence = _confirm->sentence();
    _render_result();
    if (_session->organised()) {
        _confirm->set_sentence(kept_sentence);
        _confirm->show();
    }
    _confirm->set_undo_shown(_session->state().last_report.has_value());
}

void MainWindow::_on_failed(Operation operation, const QString& message, bool stopped) {
    if (operation == Operation::analysis) {
        _show_previous_result();
    }
    if (operation == Operation::analysis && stopped) {
        // The user asked for it: no error box, just where things stand.
        _status->setText(_session->result() && !_close_pending
                             ? QString::fromUtf8(core::CANCELLED_MESSAGE) +
                                   QStringLiteral(" Se muestra el resultado anterior.")
                             : QString::fromUtf8(core::CANCELLED_MESSAGE));
    } else if (operation == Operation::model_download && stopped) {
        _status->setText(DOWNLOAD_CANCELLED);
    } else if (operation == Operation::undo_check && stopped) {
        // Looking changed nothing: there is nothing to report but that.
        _status->setText(UNDO_CHECK_CANCELLED);
    } else {
        _status->setText(failed_text(operation));
        if (operation == Operation::organisation) {
            _confirm->set_sentence(failed_text(operation));
        }
        if (!_close_pending) {
            Dialogs::critical(this, QStringLiteral("Error"), message);
        }
    }
    _close_if_pending();
}

// ---- Step 3: organising and undoing ----

void MainWindow::_organize() {
    if (!_session->result() || _session->busy() || !_session->can_organise()) {
        return;
    }
    // What is organised is exactly what the slider's label describes, even mid-move.
    _tune->settle();
    core::PlanOptions options;
    options.mode = _confirm->mode();
    options.include_ungrouped = _confirm->include_loose();
    options.layout = _confirm->final_first() ? core::OrganizeLayout::final_first : core::OrganizeLayout::flat;
    QString refusal;
    std::optional<core::OrganizePlan> plan = _session->plan(options, refusal);
    if (!plan) {
        Dialogs::critical(this, QStringLiteral("Error"), refusal);
        return;
    }
    if (plan->count() == 0) {
        // Nothing would be carried: no question, and no output folder made for nothing.
        Dialogs::information(this, QStringLiteral("Nada que ordenar"),
                             qtext(core::nothing_to_organise_text(*plan, 0)));
        return;
    }
    QString question = qtext(core::confirmation_brief(*plan));
    if (const std::string decided = core::decisions_text(*plan); !decided.empty()) {
        question = qtext(decided) + QStringLiteral("\n\n") + question;
    }
    if (const std::optional<core::LocalDateTime> when = core::last_organised(plan->base_dir)) {
        // Said first: organising it again only adds what is not in place yet.
        question = qtext(core::earlier_organisation_text(*when)) + QStringLiteral("\n\n") + question;
    }
    // The button says what it does; "Cancelar" is the default, so a stray Enter never starts moving files.
    const QMessageBox::StandardButton answer = Dialogs::choose(
        this, MessageKind::question, QStringLiteral("Confirmar"), question,
        {{QMessageBox::Yes, qtext(core::confirmation_action(*plan))}, {QMessageBox::Cancel, CANCEL}},
        QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) {
        return;
    }
    _session->organise(std::move(*plan));
}

void MainWindow::_on_organized(const OrganizeResultPtr& result) {
    _tune->hide();
    const QString message = result ? qtext(core::completion_text(*result)) : QString();
    const QString summary = message.section(u'\n', 0, 0);
    _status->setText(summary);
    _confirm->set_sentence(_session->state().standing == Standing::moved
                               ? summary + QStringLiteral(" Para volver a ordenar, analiza la carpeta de nuevo.")
                               : summary);
    _confirm->set_undo_shown(_session->state().last_report.has_value());
    std::vector<std::pair<std::filesystem::path, std::string>> problems;
    if (result) {
        for (const auto& [move, reason] : result->failed) {
            problems.emplace_back(move.source, reason);
        }
    }
    _organised_folder.clear();
    _organised_report.clear();
    if (result && result->report_path) {
        // The report lies in the output folder.
        _organised_report = to_qstring(*result->report_path);
        _organised_folder = to_qstring(result->report_path->parent_path());
    } else if (result && !result->done.empty()) {
        // Each file went into its group's folder, inside the output folder.
        _organised_folder = to_qstring(result->done.front().dest.parent_path().parent_path());
    }
    _confirm->set_places_shown(!_organised_folder.isEmpty(), !_organised_report.isEmpty());
    // A run stopped midway is not complete, and its title says so.
    _show_outcome(result && result->stopped ? QStringLiteral("Organización detenida")
                                            : QStringLiteral("Organización completa"),
                  QStringLiteral("Organización con errores"), message, problems, result && result->report_error,
                  /*offer_places=*/true);
    _close_if_pending();
}

void MainWindow::_open_organised_folder() {
    if (!_organised_folder.isEmpty()) {
        Dialogs::open_with_desktop(_organised_folder);
    }
}

void MainWindow::_open_report() {
    if (!_organised_report.isEmpty()) {
        Dialogs::open_with_desktop(_organised_report);
    }
}

void MainWindow::_undo_last() {
    if (const auto& report = _session->state().last_report) {
        _session->check_undo(*report);
    }
}

void MainWindow::_choose_undo_record() {
    if (_session->busy()) {
        return;
    }
    // Where this window's organisations leave their reports, when there is one.
    QString start;
    if (const auto& folder = _session->folder()) {
        const auto organised = *folder / std::string(core::ORGANIZED_FOLDER_NAME);
        std::error_code ec;
        start = to_qstring(std::filesystem::is_directory(organised, ec) ? organised : *folder);
    }
    const QString chosen =
        Dialogs::existing_file(this, QStringLiteral("Elige el reporte de la organización que quieres deshacer"),
                               start, QStringLiteral("Reportes de Tramelo (*.json *.jsonl)"));
    if (!chosen.isEmpty()) {
        _session->check_undo(to_path(chosen));
    }
}

void MainWindow::_on_undo_planned(const UndoPlanPtr& plan) {
    _status->clear();
    if (_close_pending || !plan) {
        _close_if_pending();
        return;
    }
    const QString what = qtext(core::undo_plan_text(*plan));
    if (!plan->has_work()) {
        _status->setText(what.section(u'\n', 0, 0));
        Dialogs::information(this, QStringLiteral("Deshacer"), what);
        return;
    }
    // The button says what it does; "Cancelar" is the default, so a stray Enter never starts undoing.
    const QMessageBox::StandardButton answer = Dialogs::choose(
        this, MessageKind::question, QStringLiteral("Confirmar"),
        QStringLiteral("Deshacer la organización de ") + to_qstring(plan->record.base_dir) + QStringLiteral("\n\n") +
            what,
        {{QMessageBox::Yes, QStringLiteral("Deshacer")}, {QMessageBox::Cancel, CANCEL}}, QMessageBox::Cancel,
        QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) {
        return;
    }
    _session->undo(std::move(*plan));
}

void MainWindow::_on_undone(const UndoResultPtr& result) {
    const QString message = result ? qtext(core::undo_completion_text(*result)) : QString();
    const QString summary = message.section(u'\n', 0, 1).replace(u'\n', u' ');
    const bool stopped = result && result->stopped;
    if (result && !result->nothing_to_do) {
        // A stopped undo keeps its button: pressing it again finishes the rest.
        _confirm->set_undo_shown(_session->state().last_report.has_value());
        if (!stopped) {
            // What the organisation made has been taken back.
            _confirm->set_places_shown(false, false);
        }
        if (_session->organised()) {
            _confirm->set_sentence(summary);
        }
    }
    _status->setText(summary);
    // A run stopped midway is not complete, and its title says so.
    _show_outcome(stopped ? QStringLiteral("Deshacer detenido") : QStringLiteral("Deshacer completo"),
                  QStringLiteral("Deshacer con avisos"), message,
                  result ? result->left : std::vector<std::pair<std::filesystem::path, std::string>>{},
                  result && result->report_error);
    _close_if_pending();
}

void MainWindow::_show_outcome(const QString& done_title, const QString& warning_title, const QString& message,
                               const std::vector<std::pair<std::filesystem::path, std::string>>& problems,
                               bool report_failed, bool offer_places) {
    const bool fine = problems.empty() && !report_failed;
    QString text = message;
    if (!fine) {
        text += QStringLiteral("\n");
        for (std::size_t i = 0; i < problems.size() && i < static_cast<std::size_t>(SHOWN_FAILURES); ++i) {
            text += QStringLiteral("\n• ") + to_qstring(problems[i].first.filename()) + QStringLiteral(": ") +
                    qtext(problems[i].second);
        }
    }
    // After organising, the way to what was made: the folder and the report, each a button of its own.
    Dialogs::ButtonNames buttons;
    // Their roles put them side by side, apart from "Cerrar", on every desktop's button order.
    if (offer_places && !_organised_folder.isEmpty()) {
        buttons.emplace_back(QMessageBox::Yes, OPEN_FOLDER);
    }
    if (offer_places && !_organised_report.isEmpty()) {
        buttons.emplace_back(QMessageBox::Open, SHOW_REPORT);
    }
    buttons.emplace_back(QMessageBox::Close, buttons.empty() ? QStringLiteral("Aceptar") : QStringLiteral("Cerrar"));
    const QMessageBox::StandardButton answer =
        Dialogs::choose(this, fine ? MessageKind::information : MessageKind::warning, fine ? done_title : warning_title,
                        text, buttons, QMessageBox::Close, QMessageBox::Close);
    if (answer == QMessageBox::Yes) {
        _open_organised_folder();
    } else if (answer == QMessageBox::Open) {
        _open_report();
    }
}

// ---- The sentence model ----

void MainWindow::_on_model_downloaded() {
    _source->set_model_present(_session->model_present());
    _status->setText(QStringLiteral(
        "Modelo descargado. La detección inteligente ya está disponible para el próximo análisis."));
    _close_if_pending();
}

// ---- Drops ----

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragged_folder(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        _results->set_drop_highlight(true);
    }
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    _results->set_drop_highlight(false);
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    _results->set_drop_highlight(false);
    const QString folder = dragged_folder(event->mimeData());
    if (!folder.isEmpty()) {
        _set_folder(folder);
    }
    // The action stays unaccepted: the folder is only read from, so the drag's source must not copy or
    // move anything of its own.
}

// ---- Step 2: the result ----

void MainWindow::_on_color_scheme_changed() {
    _title->setText(title_html());
    if (_session->result()) {
        _rerender_keeping_flow_state();
    }
}

void MainWindow::_rerender_keeping_flow_state() {
    // Only the result's own content is rebuilt: what the flows last showed stays as it was.
    const QString kept_status = _status->text();
    const bool tune_shown = !_tune->isHidden();
    const bool confirm_shown = !_confirm->isHidden();
    const QString kept_confirmation = _confirm->sentence();
    _render_result(true);
    _status->setText(kept_status);
    if (_session->organised()) {
        _confirm->set_sentence(kept_confirmation);
    }
    _tune->setVisible(tune_shown);
    _confirm->setVisible(confirm_shown);
}

void MainWindow::_render_result(bool same_result) {
    const core::AnalysisResult& result = *_session->result();
    core::ResultSummary summary = core::summarize(result, _confirm->include_loose(), &_session->decisions());
    QString engine = qtext(summary.engine_line);
    if (result.semantic_unavailable && !_session->model_present()) {
        // The way forward, on the window's own terms.
        engine += QStringLiteral(" · su modelo se descarga en «Opciones avanzadas»");
    }
    _status->setText(engine);
    const std::optional<std::string> confirmation = summary.confirmation;
    _results->show_summary(std::move(summary),
                           result.similarity_graph.has_value() && result.similarity_graph->size() >= 2,
                           same_result);
    _reanalyse->hide();
    if (result.total_documents() == 0 && result.below && result.below->documents > 0) {
        // A folder whose documents all sit in subfolders, as an archive opened from the file manager is:
        // one click reads them too.
        _results->show_offer(qtext(core::documents_below_text(*result.below)) + QStringLiteral(": ¿incluirlas?"),
                             QStringLiteral("Incluir las subcarpetas"));
    }
    if (!confirmation) {
        // Nothing to organise: the bar keeps whatever it showed (the analysis start has hidden it).
        return;
    }
    QString sentence = qtext(*confirmation);
    if (!_session->decisions().empty()) {
        // What the user decided, counted as the plan will carry it out.
        core::PlanOptions options;
        options.mode = _confirm->mode();
        options.include_ungrouped = _confirm->include_loose();
        options.layout = _confirm->final_first() ? core::OrganizeLayout::final_first : core::OrganizeLayout::flat;
    options.layout = _confirm->final_first() ? core::OrganizeLayout::final_first : core::OrganizeLayout::flat;
        QString refusal;
        if (const std::optional<core::OrganizePlan> plan = _session->plan(options, refusal)) {
            sentence = qtext(core::decided_confirmation_sentence(*plan));
        }
    }
    _confirm->set_sentence(sentence.trimmed());
    _confirm->show();
}

void MainWindow::_open_marks() {
    std::filesystem::path home;
    try {
        home = core::apart_marks_home();
    } catch (...) {
        Dialogs::warning(this, QStringLiteral("Marcas"), detail::current_failure_message());
        return;
    }
    auto* dialog = new MarksDialog(home, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (dialog->changed()) {
            _session->reload_marks();
        }
    });
    dialog->open();
}

void MainWindow::_on_action(RowAction action, int group, const QString& document, const QString& other) {
    if (group < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(group);
    const std::filesystem::path path = to_path(document);
    QString refusal;
    bool done = true;
    switch (action) {
        case RowAction::take_out:
        case RowAction::leave_out:
        case RowAction::put_back:
        case RowAction::leave_group_out:
        case RowAction::include_group: {
            // The list's actions and the session's decisions go by the same names.
            const auto decision = action == RowAction::take_out          ? Session::Decision::take_out
                                  : action == RowAction::leave_out       ? Session::Decision::leave_out
                                  : action == RowAction::put_back        ? Session::Decision::put_back
                                  : action == RowAction::leave_group_out ? Session::Decision::leave_group_out
                                                                         : Session::Decision::include_group;
            done = _session->decide(decision, index, path, refusal);
            break;
        }
        case RowAction::rename_group: {
            const core::AnalysisResult* result = _session->result().get();
            if (result == nullptr || index >= result->groups.size() || !_session->can_organise()) {
                return;
            }
            const core::Group& g = result->groups[index];
            const QString current = qtext(_session->decisions().folder_name(g).value_or(core::proposed_folder(g, index)));
            const std::optional<QString> name =
                Dialogs::text_line(this, QStringLiteral("Nombre de la carpeta"),
                                   QStringLiteral("Carpeta de este grupo al ordenar (vacío: el nombre propuesto):"), current);
            if (!name) {
                return;
            }
            done = _session->name_folder(index, *name, refusal);
            break;
        }
        case RowAction::apart_from:
        case RowAction::apart_from_group: {
            std::optional<std::filesystem::path> partner;
            if (action == RowAction::apart_from) {
                partner = to_path(other);
            }
            QString message;
            done = _session->keep_apart(path, partner, message);
            refusal = message;
            if (done && !message.isEmpty()) {
                _status->setText(message);
            }
            break;
        }
    }
    if (!done && !refusal.isEmpty()) {
        Dialogs::warning(this, QStringLiteral("No se puede"), refusal);
    }
}

}  // namespace tramelo::gui
