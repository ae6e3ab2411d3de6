#include "tramelo/gui/worker.hpp"

#include <exception>
#include <new>
#include <utility>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/execute.hpp"
#include "tramelo/core/pipeline.hpp"

namespace tramelo::gui {

void register_worker_types() {
    qRegisterMetaType<AnalysisResultPtr>("tramelo::gui::AnalysisResultPtr");
    qRegisterMetaType<OrganizeResultPtr>("tramelo::gui::OrganizeResultPtr");
    qRegisterMetaType<UndoResultPtr>("tramelo::gui::UndoResultPtr");
    qRegisterMetaType<UndoPlanPtr>("tramelo::gui::UndoPlanPtr");
    qRegisterMetaType<core::Phase>("tramelo::core::Phase");
}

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

AnalyzeWorker::AnalyzeWorker(std::filesystem::path folder, double threshold, bool recursive,
                             bool prefer_semantic, std::stop_token stop)
    : _folder(std::move(folder)),
      _threshold(threshold),
      _recursive(recursive),
      _prefer_semantic(prefer_semantic),
      _stop(std::move(stop)) {
    register_worker_types();
}

void AnalyzeWorker::run() {
    AnalysisResultPtr result;
    QString failure;
    try {
        core::AnalyzeOptions options;
        options.recursive = _recursive;
        options.prefer_semantic = _prefer_semantic;
        options.stop = _stop;
        ProgressPacer pacer;
        options.progress = [this, &pacer](core::Phase phase, std::size_t current, std::size_t total) {
            if (const auto& hook = detail::worker_hooks().on_progress) {
                hook(phase, current, total);
            }
            if (pacer.due(static_cast<int>(phase), current, total)) {
                emit progress(phase, static_cast<int>(current), static_cast<int>(total));
            }
        };
        result = std::make_shared<core::AnalysisResult>(core::analyze(_folder, _threshold, options));
    } catch (...) {
        failure = detail::current_failure_message();
    }
    // Exactly one of the two, and nothing after it.
    if (result) {
        emit finished(std::move(result));
    } else {
        emit failed(failure);
    }
}

OrganizeWorker::OrganizeWorker(core::OrganizePlan plan, core::ExecuteOptions options)
    : _plan(std::move(plan)), _options(std::move(options)) {
    register_worker_types();
}

void OrganizeWorker::run() {
    OrganizeResultPtr result;
    QString failure;
    try {
        if (const auto& hook = detail::worker_hooks().before_execute) {
            hook();
        }
        core::ExecuteOptions options = _options;
        ProgressPacer pacer;
        options.progress = [this, &pacer](std::size_t handled, std::size_t total) {
            if (pacer.due(0, handled, total)) {
                emit progress(static_cast<int>(handled), static_cast<int>(total));
            }
        };
        result = std::make_shared<core::OrganizeResult>(core::execute_plan(_plan, options));
    } catch (...) {
        failure = detail::current_failure_message();
    }
    if (result) {
        emit finished(std::move(result));
    } else {
        emit failed(failure);
    }
}

UndoPlanWorker::UndoPlanWorker(std::filesystem::path record_file) : _record_file(std::move(record_file)) {
    register_worker_types();
}

void UndoPlanWorker::run() {
    UndoPlanPtr plan;
    QString failure;
    try {
        plan = std::make_shared<core::UndoPlan>(core::plan_undo(core::read_organization_record(_record_file)));
    } catch (...) {
        failure = detail::current_failure_message();
    }
    if (plan) {
        emit finished(std::move(plan));
    } else {
        emit failed(failure);
    }
}

UndoWorker::UndoWorker(core::UndoPlan plan) : _plan(std::move(plan)) { register_worker_types(); }

void UndoWorker::run() {
    UndoResultPtr result;
    QString failure;
    try {
        result = std::make_shared<core::UndoResult>(core::execute_undo(_plan));
    } catch (...) {
        failure = detail::current_failure_message();
    }
    if (result) {
        emit finished(std::move(result));
    } else {
        emit failed(failure);
    }
}

}  // namespace tramelo::gui
