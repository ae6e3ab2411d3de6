/*
 * Runs one background operation at a time (analysis, organisation, undo check, undo or model
 * download) and holds the current analysis result with the user's decisions about it. Each public
 * starter refuses while busy, then calls _begin to record the operation and make a fresh stop
 * source, builds a worker holding that source's token, forwards its progress as text and bar
 * counts, and hands it to _start_in_background. The worker's finished or failed signal comes back
 * queued onto the session's thread, where the handler calls _end to join and delete the thread and
 * worker before emitting ended and the operation's own signal. Regrouping, decisions and apart
 * marks change the held result in place and report through result_changed and decisions_changed.
 */
#include "tramelo/gui/session.hpp"

#include <QThread>
#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/model_files.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/spanish.hpp"
#include "tramelo/gui/worker.hpp"

namespace tramelo::gui {

namespace {

// QString::fromStdString reads the core's std::string as UTF-8.
QString qtext(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Negative counts become 0 rather than wrapping to a huge size_t: -3 gives 0, 42 gives 42.
std::size_t count(qint64 value) {
    return static_cast<std::size_t>(std::max<qint64>(value, 0));
}

}  // namespace

// The bar gets numbers only while extracting with a nonzero total or comparing more than one item;
// otherwise value and maximum are both 0. Extracting 3 of 10 gives (text, 3, 10); comparing with
// total 1 gives (text, 0, 0).
ProgressReport analysis_progress(core::Phase phase, int current, int total) {
    const bool counted =
        (phase == core::Phase::extracting && total != 0) || (phase == core::Phase::comparing && total > 1);
    return {qtext(core::progress_text(phase, count(current), count(total))), counted ? current : 0,
            counted ? total : 0};
}

// The clock restarts when the phase or total changes or the count goes backwards, and the estimate
// counts only items handled since that restart. Restarted at 10 of 110, then at 60 after 20 s, it
// asks time_left_text for 20 s, 50 done, 100 to do.
QString Session::StepClock::time_left(core::Phase at, int current, int of) {
    if (at != phase || of != total || current < last) {
        phase = at;
        total = of;
        first = current;
        clock.start();
    }
    // Recorded before the phase check, so a step without an estimate still updates what a later
    // backward count is compared with.
    last = current;
    // Reading and comparing are the long steps, and both count how far they are.
    if (at != core::Phase::extracting && at != core::Phase::comparing) {
        return {};
    }
    return qtext(core::time_left_text(static_cast<double>(clock.elapsed()) / 1000.0, count(current - first),
                                      count(total - first)));
}

Session::Session(QObject* parent) : QObject(parent) {
    register_worker_types();
}

// Only a download is asked to stop here; any other running operation is waited for in _end, which
// blocks until its thread finishes.
Session::~Session() {
    if (_state.running == Operation::model_download) {
        _stop.request_stop();
    }
    _end();
}

// Cancelling only requests a stop; the analysis that later finishes is dropped in _on_analysed
// because the folder it ran on is no longer _folder.
void Session::choose_folder(std::filesystem::path folder) {
    _folder = std::move(folder);
    if (_state.running == Operation::analysis) {
        cancel();
    }
    _result.reset();
    _decisions = {};
    _state.standing = Standing::none;
    _state.last_report.reset();
}

// Decisions belong to the result they were made on, so a new result starts with none;
// result_changed carries true here and false from _regrouped.
void Session::hold(AnalysisResultPtr result) {
    _result = std::move(result);
    _decisions = {};
    _state.standing = _result ? Standing::analysed : Standing::none;
    emit result_changed(true);
}

bool Session::analyse(double threshold, bool recursive, bool prefer_semantic) {
    if (!_folder || busy()) {
        return false;
    }
    // The result held so far stays, with what was done with it, until a new one arrives: an analysis that
    // is cancelled or fails goes back to it.
    _state.analysing = _folder;
    // Each analysis times its own steps.
    _step_clock = {};
    // _begin replaces _stop, so it must come before the worker takes its token; a token from the
    // previous source would miss this operation's cancel.
    _begin(Operation::analysis);
    auto* worker = new AnalyzeWorker(*_folder, threshold, recursive, prefer_semantic, _stop.get_token());
    connect(worker, &AnalyzeWorker::progress, this,
            [this](core::Phase phase, int current, int total) {
                const ProgressReport report = analysis_progress(phase, current, total);
                const QString left = _step_clock.time_left(phase, current, total);
                // While stopping, the text goes empty but the bar numbers keep coming.
                emit progressed(stopping() ? QString() : report.text + left, report.value, report.maximum);
            },
            Qt::QueuedConnection);
    _start_in_background(worker, &Session::_on_analysed);
    return true;
}

bool Session::regroup(double threshold) {
    if (!can_regroup()) {
        return false;
    }
    core::regroup(*_result, threshold);
    _regrouped();
    return true;
}

void Session::_regrouped() {
    // carry_over keeps the decisions that still apply to the regrouped result and returns how many
    // it dropped; only a nonzero count is announced.
    const std::size_t dropped = _decisions.carry_over(*_result);
    emit result_changed(false);
    if (dropped > 0) {
        emit decisions_dropped(qtext(core::dropped_decisions_text(dropped)));
    }
}

// Re-reads the apart marks saved for the result's folder; when regrouping is not possible they
// only wait in kept_apart, and true is still returned.
bool Session::reload_marks() {
    if (!_result || busy()) {
        return false;
    }
    _result->kept_apart = core::kept_apart_for(_result->folder);
    if (can_regroup()) {
        core::regroup(*_result, _result->threshold);
        _regrouped();
    }
    return true;
}

bool Session::decide(Decision decision, std::size_t group, const std::filesystem::path& document, QString& refusal) {
    // Cleared first, so false with an empty refusal means the request did not apply, while a
    // filled one carries the failure text.
    refusal.clear();
    // The group index is checked here even for document decisions, which do not use it.
    if (!_result || busy() || !can_organise() || group >= _result->groups.size()) {
        return false;
    }
    try {
        switch (decision) {
            case Decision::take_out:
                _decisions.take_out(*_result, document);
                break;
            case Decision::leave_out:
                _decisions.leave_out(*_result, document);
                break;
            case Decision::put_back:
                _decisions.put_back(document);
                break;
            case Decision::leave_group_out:
                _decisions.leave_out(_result->groups[group]);
                break;
            case Decision::include_group:
                _decisions.include(_result->groups[group]);
                break;
        }
    } catch (...) {
        refusal = detail::current_failure_message();
        return false;
    }
    emit decisions_changed();
    return true;
}

bool Session::name_folder(std::size_t group, const QString& name, QString& refusal) {
    refusal.clear();
    if (!_result || busy() || !can_organise() || group >= _result->groups.size()) {
        return false;
    }
    try {
        // Surrounding spaces are trimmed before the decisions check the name.
        _decisions.name_folder(*_result, group, name.trimmed().toStdString());
    } catch (...) {
        refusal = detail::current_failure_message();
        return false;
    }
    emit decisions_changed();
    return true;
}

bool Session::keep_apart(const std::filesystem::path& document, const std::optional<std::filesystem::path>& other,
                         QString& message) {
    message.clear();
    if (!_result || busy()) {
        return false;
    }
    // Finds the group holding `document`; a document in no group, or an `other` outside that same
    // group, returns false with no message.
    const core::Group* group = nullptr;
    core::DocumentPtr marked;
    core::DocumentPtr partner;
    for (const core::Group& g : _result->groups) {
        for (const core::DocumentPtr& d : g.documents) {
            if (d && d->path == document) {
                group = &g;
                marked = d;
            }
        }
    }
    if (group == nullptr) {
        return false;
    }
    if (other) {
        for (const core::DocumentPtr& d : group->documents) {
            if (d && d->path == *other) {
                partner = d;
            }
        }
        if (!partner) {
            return false;
        }
    }
    try {
        const std::filesystem::path home = core::apart_marks_home();
        core::ApartMarks marks = core::load_apart_marks(_result->folder, home);
        // With a partner one pair is marked; without one the document is marked apart from every
        // other member, and `added` counts new marks, 0 when the texts are identical.
        const std::size_t added = partner ? (core::add_apart_mark(marks, *marked, *partner) ? 1 : 0)
                                          : core::add_apart_from_group(marks, *marked, *group);
        if (added == 0) {
            message = QStringLiteral("Tienen el mismo texto: no se pueden separar; son copias idénticas.");
            return false;
        }
        // Saved before kept_apart changes, so a load or save failure leaves the result's marks as
        // they were.
        core::save_apart_marks(marks, home);
        _result->kept_apart = core::apart_pairs(marks);
    } catch (...) {
        message = QStringLiteral("No se pudo guardar la marca: ") + detail::current_failure_message();
        return false;
    }
    // The marks are stored either way; without regrouping the message says the groups change only
    // at the next analysis, and true is still returned.
    if (can_regroup()) {
        core::regroup(*_result, _result->threshold);
        _regrouped();
    } else {
        message = QStringLiteral("Marcados. Los grupos cambiarán en el próximo análisis de la carpeta.");
    }
    return true;
}

std::optional<core::OrganizePlan> Session::plan(const core::PlanOptions& options, QString& refusal) const {
    // No result yields nullopt with `refusal` untouched.
    if (!_result) {
        return std::nullopt;
    }
    core::OrganizePlan plan;
    try {
        plan = core::build_plan(*_result, options, _decisions);
    } catch (...) {
        refusal = detail::current_failure_message();
        return std::nullopt;
    }
    // A folder deleted since the analysis is refused before anything is asked or created.
    std::error_code ec;
    if (!std::filesystem::is_directory(_result->folder, ec)) {
        refusal = QStringLiteral("La carpeta ya no existe: ") + to_qstring(_result->folder);
        return std::nullopt;
    }
    return plan;
}

bool Session::organise(core::OrganizePlan plan) {
    if (!_result || busy() || !can_organise()) {
        return false;
    }
    // Kept so _on_organised can tell a move from a copy when setting the standing.
    _state.mode = plan.mode;
    _begin(Operation::organisation);
    core::ExecuteOptions options = core::execute_options_for(*_result);
    // The stop token reaches the organisation through its options rather than through the worker.
    options.watch.stop = _stop.get_token();
    auto* worker = new OrganizeWorker(std::move(plan), std::move(options));
    _follow_counts(worker, &core::organizing_text);
    _start_in_background(worker, &Session::_on_organised);
    return true;
}

// Two background steps with the user's answer between them: looking at the files (nothing changes), then
// undoing.
bool Session::check_undo(const std::filesystem::path& record_file) {
    if (busy()) {
        return false;
    }
    _begin(Operation::undo_check);
    auto* worker = new UndoPlanWorker(record_file, _stop.get_token());
    _follow_counts(worker, &core::undo_checking_text);
    _start_in_background(worker, &Session::_on_undo_planned);
    return true;
}

bool Session::undo(core::UndoPlan plan) {
    if (busy()) {
        return false;
    }
    _begin(Operation::undo);
    auto* worker = new UndoWorker(std::move(plan), _stop.get_token());
    _follow_counts(worker, &core::undoing_text);
    _start_in_background(worker, &Session::_on_undone);
    return true;
}

bool Session::model_present() const {
    try {
        core::semantic::find_model_files(_model_manifest.model_name);
    } catch (const core::Error&) {
        return false;
    }
    return true;
}

bool Session::download_model() {
    if (busy()) {
        return false;
    }
    _begin(Operation::model_download);
    // No other thread runs now: the environment can change safely.
    _download_permit = std::make_unique<core::semantic::ModelDownloadPermit>();
    auto* worker = new ModelDownloadWorker(*_download_permit, _model_manifest, _stop.get_token());
    connect(worker, &ModelDownloadWorker::progress, this,
            [this](qint64 done, qint64 total) {
                if (total <= 0) {
                    return;
                }
                // Thousandths: a bar's range is an int, and the count of bytes need not fit one.
                const int permille = static_cast<int>(std::min<qint64>(done, total) * 1000 / total);
                const QString text =
                    stopping() ? QString()
                               : qtext(core::downloading_text(static_cast<std::uint64_t>(done),
                                                              static_cast<std::uint64_t>(total)));
                emit progressed(text, permille, 1000);
            },
            Qt::QueuedConnection);
    _start_in_background(worker, &Session::_on_model_downloaded);
    return true;
}

// Only requests the stop; the operation still ends through the worker's finished or failed signal.
bool Session::cancel() {
    if (!busy()) {
        return false;
    }
    _stop.request_stop();
    return true;
}

void Session::give_up_for_close() {
    // Organisation and undo are not asked to stop here and run on to their end.
    if (_state.running == Operation::analysis || _state.running == Operation::model_download ||
        _state.running == Operation::undo_check) {
        _stop.request_stop();
    }
}

void Session::_begin(Operation operation) {
    _state.running = operation;
    _stop = std::stop_source();
    emit started(operation);
}

// The thread and worker are kept for _end; both signals are queued so their handlers run on the
// session's thread, not the worker's.
template <typename Worker, typename Slot>
void Session::_start_in_background(Worker* worker, Slot on_finished) {
    auto* thread = new QThread;
    _thread = thread;
    _worker = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &Worker::run);
    connect(worker, &Worker::finished, this, on_finished, Qt::QueuedConnection);
    connect(worker, &Worker::failed, this, &Session::_on_failed, Qt::QueuedConnection);
    thread->start();
}

template <typename Worker>
void Session::_follow_counts(Worker* worker, std::string (*text)(std::size_t handled, std::size_t total)) {
    connect(worker, &Worker::progress, this,
            [this, text](int handled, int total) {
                const QString shown = stopping() ? QString() : qtext(text(count(handled), count(total)));
                // The value is clamped to the total and the maximum kept at least 1, so a total of
                // 0 with 5 handled shows 0 of 1.
                emit progressed(shown, std::min(handled, total), std::max(total, 1));
            },
            Qt::QueuedConnection);
}

Operation Session::_end() {
    const Operation ended = _state.running;
    _state.running = Operation::none;
    // With no thread it only marks the session idle, which lets the destructor call it when
    // nothing ran.
    if (_thread == nullptr) {
        return ended;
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
    return ended;
}

void Session::_on_analysed(AnalysisResultPtr result) {
    // Taken and cleared before _end, so a later analysis starts with no stale folder recorded.
    const std::optional<std::filesystem::path> analysed = std::exchange(_state.analysing, std::nullopt);
    emit ended(_end());
    // A result for a folder that is no longer the chosen one is not shown.
    if (result && analysed == _folder) {
        // Nothing done with the result this one replaces carries over.
        _state.last_report.reset();
        hold(std::move(result));
    } else {
        emit analysis_dropped();
    }
}

void Session::_on_organised(OrganizeResultPtr result) {
    // Moved only when moving actually carried documents: a move that carried nothing, or any copy,
    // stands as organised.
    const bool carried = result && !result->done.empty();
    _state.standing = _state.mode == core::TransferMode::move && carried ? Standing::moved : Standing::organised;
    if (carried) {
        _state.last_report = result->report_path;
    } else if (result && _state.last_report && _state.last_report == result->report_path) {
        // A run that carried nothing (everything was in place already) took the report's name: «Deshacer»
        // stays with the run that did carry, under the dated name its report now has.
        _state.last_report = result->previous_report;
    }
    // Once anything may have moved, the held result no longer describes the folder: re-grouping ends.
    if (_result) {
        _result->similarity_graph.reset();
    }
    emit ended(_end());
    emit organised_done(std::move(result));
}

void Session::_on_undo_planned(UndoPlanPtr plan) {
    emit ended(_end());
    emit undo_planned(std::move(plan));
}

void Session::_on_undone(UndoResultPtr result) {
    // A stopped undo leaves files to undo: «Deshacer» stays, and undoing the same report finishes them.
    if (result && !result->nothing_to_do && !result->stopped) {
        // What this session organised is back where it was: the same result can be organised again.
        if (result->left.empty() && _state.standing == Standing::moved) {
            _state.standing = Standing::organised;
        }
        _state.last_report.reset();
    }
    emit ended(_end());
    emit undone(std::move(result));
}

void Session::_on_model_downloaded(ModelDownloadResultPtr) {
    emit ended(_end());
    emit model_downloaded();
}

void Session::_on_failed(const QString& message) {
    // Read before _end closes the operation, and passed on so the failure can be told apart from a
    // requested stop.
    const bool stopped = stopping();
    const Operation operation = _end();
    // A failed analysis leaves no folder marked as being analysed.
    _state.analysing.reset();
    emit ended(operation);
    emit failed(operation, as_sentence(message), stopped);
}

}  // namespace tramelo::gui
