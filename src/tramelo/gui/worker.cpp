/*
 * Runs each long core operation inside a worker's run slot and turns its outcome into Qt signals.
 * Every run fills in the core's options from the fields set at construction and attaches the stop
 * token and a progress callback. It then hands the work to emit_one_outcome, which catches
 * whatever the work throws and emits either finished, with a shared pointer to the result, or
 * failed, with a message. ProgressPacer thins the progress callbacks before they become signals,
 * and detail::worker_hooks lets tests step in on the worker's thread.
 */
#include "tramelo/gui/worker.hpp"

#include <exception>
#include <functional>
#include <new>
#include <utility>

#include <QCoreApplication>

#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/analysis/comparison.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::gui {

// A report passes when its step differs from the step last let through, when it is the last of its
// step (current + 1 reaches total, which also holds whenever total is 0), when no report has
// passed yet (clock not started), or once INTERVAL_MS have gone by. Passing restarts the clock.
// Example: a step reports 0 to 999, one every 5 ms. Report 0 passes as the step's first, then
// about one in ten, and 999 as the last.
bool ProgressPacer::due(int step, std::size_t current, std::size_t total) {
    const bool first_of_step = step != _step;
    const bool last_of_step = current + 1 >= total;
    if (!first_of_step && !last_of_step && _clock.isValid() && _clock.elapsed() < INTERVAL_MS) {
        return false;
    }
    _step = step;
    _clock.start();
    return true;
}

namespace detail {

WorkerHooks& worker_hooks() {
    static WorkerHooks hooks;
    return hooks;
}

// Must run inside a catch block, because the bare throw rethrows the exception being handled;
// outside one it ends the program through std::terminate. The clauses are tried in order, so
// bad_alloc, which derives from std::exception, has to come first to keep its own message.
QString current_failure_message() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("No hay memoria suficiente para terminar la operación.");
    } catch (const std::exception&) {
        // Core errors carry their own Spanish message; whatever a library threw is wrapped in Spanish.
        return QString::fromStdString(core::failure_text(std::current_exception()));
    } catch (...) {
        return QStringLiteral("La operación falló por un error desconocido.");
    }
}

}  // namespace detail

namespace {

// Runs `work` on the worker's thread and sends exactly one of its two signals, and nothing after it: the
// result, or the message of whatever went wrong.
template <typename Worker, typename Work>
void emit_one_outcome(Worker* worker, Work work) {
    // Default-constructed, so it is still an empty pointer when work throws. The emission stays
    // outside the try, so an exception thrown by a slot connected directly is never caught here
    // and turned into a second signal.
    decltype(work()) result;
    QString failure;
    try {
        result = work();
    } catch (...) {
        failure = detail::current_failure_message();
    }
    // A non-null result means the work returned. An empty one means it threw, and failure then
    // holds the message.
    if (result) {
        emit worker->finished(std::move(result));
    } else {
        emit worker->failed(failure);
    }
}

// A count watch's progress: every count reaches `every_count` when given (tests hold the work there), and
// `emit_counts` hears them no more often than a repaint is worth. `pacer` outlives the work.
template <typename EmitCounts>
std::function<void(std::size_t, std::size_t)> paced_counts(
    ProgressPacer& pacer, EmitCounts emit_counts, std::function<void(std::size_t, std::size_t)> every_count = {}) {
    // Captures the pacer by reference, so the pacer must live until the core call ends; every run
    // keeps it as a local of the same work lambda. Each count goes to every_count first, then
    // through the pacer, always as step 0, since these operations report a single count.
    return [&pacer, emit_counts, every_count = std::move(every_count)](std::size_t done, std::size_t total) {
        if (every_count) {
            every_count(done, total);
        }
        if (pacer.due(0, done, total)) {
            emit_counts(done, total);
        }
    };
}

}  // namespace

AnalyzeWorker::AnalyzeWorker(std::filesystem::path folder, double threshold, bool recursive,
                             bool prefer_semantic, std::stop_token stop)
    : _folder(std::move(folder)),
      _threshold(threshold),
      _recursive(recursive),
      _prefer_semantic(prefer_semantic),
      _stop(std::move(stop)) {
    // Called in every worker's constructor, before run can emit any signal.
    register_worker_types();
}

void AnalyzeWorker::run() {
    emit_one_outcome(this, [this] {
        core::AnalyzeOptions options;
        options.recursive = _recursive;
        options.prefer_semantic = _prefer_semantic;
        options.watch.stop = _stop;
        // What the user marked as not versions of each other in this folder; marks that cannot be read are
        // set aside, and the analysis goes on without them.
        options.kept_apart = core::kept_apart_for(_folder);
        // A local of the work lambda, so it lives through every progress call made inside
        // core::analyze below.
        ProgressPacer pacer;
        // Each phase is paced as a step of its own, so the first and last report of every phase
        // reach the window. The test hook sees every report, paced or not. The counts are narrowed
        // to int for the signal.
        options.watch.progress = [this, &pacer](core::Phase phase, std::size_t current, std::size_t total) {
            if (const auto& hook = detail::worker_hooks().on_progress) {
                hook(phase, current, total);
            }
            if (pacer.due(static_cast<int>(phase), current, total)) {
                emit progress(phase, static_cast<int>(current), static_cast<int>(total));
            }
        };
        // The finished signal carries the result behind a shared pointer, so the value built by
        // analyze is moved into one here.
        return std::make_shared<core::AnalysisResult>(core::analyze(_folder, _threshold, options));
    });
}

OrganizeWorker::OrganizeWorker(core::OrganizePlan plan, core::ExecuteOptions options)
    : _plan(std::move(plan)), _options(std::move(options)) {
    register_worker_types();
}

void OrganizeWorker::run() {
    emit_one_outcome(this, [this] {
        // Runs on the worker's thread before the plan is touched, so a test can hold the execution
        // at its very start.
        if (const auto& hook = detail::worker_hooks().before_execute) {
            hook();
        }
        // A copy of the stored options, so the progress callback set on it leaves _options as they
        // were given.
        core::ExecuteOptions options = _options;
        ProgressPacer pacer;
        options.watch.progress = paced_counts(pacer, [this](std::size_t handled, std::size_t total) {
            emit progress(static_cast<int>(handled), static_cast<int>(total));
        });
        return std::make_shared<core::OrganizeResult>(core::execute_plan(_plan, options));
    });
}

UndoPlanWorker::UndoPlanWorker(std::filesystem::path record_file, std::stop_token stop)
    : _record_file(std::move(record_file)), _stop(std::move(stop)) {
    register_worker_types();
}

void UndoPlanWorker::run() {
    emit_one_outcome(this, [this] {
        core::WorkWatch watch;
        watch.stop = _stop;
        ProgressPacer pacer;
        watch.progress = paced_counts(pacer, [this](std::size_t handled, std::size_t total) {
            emit progress(static_cast<int>(handled), static_cast<int>(total));
        });
        // The record is read inside the work. If reading it throws, the run ends in failed with
        // the message for that error.
        return std::make_shared<core::UndoPlan>(core::plan_undo(core::read_organization_record(_record_file), watch));
    });
}

CompareWorker::CompareWorker(std::filesystem::path before, std::filesystem::path after, ComparisonColors colors,
                             std::stop_token stop)
    : _before(std::move(before)), _after(std::move(after)), _colors(colors), _stop(std::move(stop)) {
    register_worker_types();
}

void CompareWorker::run() {
    emit_one_outcome(this, [this] {
        core::ComparisonOptions options;
        options.watch.stop = _stop;
        // The page and its document are built on this worker's thread. That is why the move below
        // happens here: Qt lets an object be pushed to another thread only from the thread it
        // lives in.
        auto page = std::make_shared<ComparisonPage>(
            comparison_page(core::compare_documents(_before, _after, options), _colors));
        // The view that shows the page lives on the interface thread; the page goes there with it.
        page->document->moveToThread(QCoreApplication::instance()->thread());
        return page;
    });
}

UndoWorker::UndoWorker(core::UndoPlan plan, std::stop_token stop) : _plan(std::move(plan)), _stop(std::move(stop)) {
    register_worker_types();
}

void UndoWorker::run() {
    emit_one_outcome(this, [this] {
        core::WorkWatch watch;
        watch.stop = _stop;
        ProgressPacer pacer;
        // The second callback gets every count before pacing, so a test holding the undo sees each
        // file; the window gets only the paced counts.
        watch.progress = paced_counts(
            pacer,
            [this](std::size_t handled, std::size_t total) {
                emit progress(static_cast<int>(handled), static_cast<int>(total));
            },
            [](std::size_t handled, std::size_t total) {
                if (const auto& hook = detail::worker_hooks().on_undo_progress) {
                    hook(handled, total);
                }
            });
        return std::make_shared<core::UndoResult>(core::execute_undo(_plan, watch));
    });
}

// The permit is kept as a reference, not copied: the caller's permit has to outlive run.
ModelDownloadWorker::ModelDownloadWorker(const core::semantic::ModelDownloadPermit& permit,
                                         core::semantic::ModelManifest manifest, std::stop_token stop)
    : _permit(permit), _manifest(std::move(manifest)), _stop(std::move(stop)) {
    register_worker_types();
}

void ModelDownloadWorker::run() {
    emit_one_outcome(this, [this] {
        core::WorkWatch watch;
        watch.stop = _stop;
        ProgressPacer pacer;
        watch.progress = paced_counts(pacer, [this](std::size_t done, std::size_t total) {
            // Bytes stay 64-bit in this signal; the other workers narrow their counts to int.
            emit progress(static_cast<qint64>(done), static_cast<qint64>(total));
        });
        return std::make_shared<core::semantic::DownloadResult>(
            core::semantic::download_model(_permit, _manifest, watch));
    });
}

}  // namespace tramelo::gui
