#pragma once
// The two long operations of the window, each run by one worker object on its own background thread. A
// worker sends its progress and then exactly one `finished` or `failed`; its emission is the last thing
// its `run` does, so the thread can be ended right after.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/semantic/model_download.hpp"
#include "tramelo/gui/comparison_page.hpp"
#include "tramelo/gui/handles.hpp"

namespace tramelo::gui {

// Lets through the progress reports a person can see: the first and the last of each step, and otherwise
// at most one every INTERVAL_MS. A folder of ten thousand small files would otherwise send the window ten
// thousand repaints.
class ProgressPacer {
public:
    static constexpr qint64 INTERVAL_MS = 50;
    bool due(int step, std::size_t current, std::size_t total);

private:
    int _step = -1;
    QElapsedTimer _clock;
};

class AnalyzeWorker : public QObject {
    Q_OBJECT

public:
    AnalyzeWorker(std::filesystem::path folder, double threshold, bool recursive, bool prefer_semantic,
                  std::stop_token stop = {});

    std::filesystem::path _folder;
    double _threshold;
    bool _recursive;
    bool _prefer_semantic;
    // Set by the window's cancel: the analysis then ends with `failed` and the cancellation message.
    std::stop_token _stop;

public slots:
    void run();

signals:
    void progress(tramelo::core::Phase phase, int current, int total);
    void finished(tramelo::gui::AnalysisResultPtr result);
    void failed(const QString& message);
};

class OrganizeWorker : public QObject {
    Q_OBJECT

public:
    explicit OrganizeWorker(core::OrganizePlan plan, core::ExecuteOptions options = {});

    core::OrganizePlan _plan;
    core::ExecuteOptions _options;

public slots:
    void run();

signals:
    // How many files have been handled, of how many.
    void progress(int handled, int total);
    void finished(tramelo::gui::OrganizeResultPtr result);
    void failed(const QString& message);
};

// Reads an organisation's record and looks at every file it names (hashing them takes a while for a large
// organisation): the plan the confirmation describes. Changes nothing on disk.
class UndoPlanWorker : public QObject {
    Q_OBJECT

public:
    explicit UndoPlanWorker(std::filesystem::path record_file, std::stop_token stop = {});

    std::filesystem::path _record_file;
    // Set by the window's cancel: the check then ends with `failed` and the cancellation message.
    std::stop_token _stop;

public slots:
    void run();

signals:
    // How many of the recorded files have been looked at, of how many.
    void progress(int handled, int total);
    void finished(tramelo::gui::UndoPlanPtr plan);
    void failed(const QString& message);
};

class UndoWorker : public QObject {
    Q_OBJECT

public:
    explicit UndoWorker(core::UndoPlan plan, std::stop_token stop = {});

    core::UndoPlan _plan;
    // Set by the window's cancel: the undo stops between two files and finishes with a stopped result.
    std::stop_token _stop;

public slots:
    void run();

signals:
    // How many files have been put back or trashed, of how many.
    void progress(int handled, int total);
    void finished(tramelo::gui::UndoResultPtr result);
    void failed(const QString& message);
};

// Fetches the sentence model, the one operation that uses the network. The permit is the window's, held on
// the interface thread until this worker's thread has ended.
class ModelDownloadWorker : public QObject {
    Q_OBJECT

public:
    ModelDownloadWorker(const core::semantic::ModelDownloadPermit& permit,
                        core::semantic::ModelManifest manifest, std::stop_token stop);

    const core::semantic::ModelDownloadPermit& _permit;
    core::semantic::ModelManifest _manifest;
    std::stop_token _stop;

public slots:
    void run();

signals:
    // Bytes fetched and expected, as 64-bit counts: the model is larger than a progress bar's int range
    // allows for in general.
    void progress(qint64 done, qint64 total);
    void finished(tramelo::gui::ModelDownloadResultPtr result);
    void failed(const QString& message);
};

// Reads two documents and sets out what changed between them, for the comparison window; it can run beside
// any other operation, as it changes nothing.
class CompareWorker : public QObject {
    Q_OBJECT

public:
    CompareWorker(std::filesystem::path before, std::filesystem::path after, ComparisonColors colors,
                  std::stop_token stop = {});

    std::filesystem::path _before;
    std::filesystem::path _after;
    ComparisonColors _colors;
    // Set when the window asks for another pair or closes: the comparison then ends with `failed`.
    std::stop_token _stop;

public slots:
    void run();

signals:
    void finished(tramelo::gui::ComparisonPagePtr page);
    void failed(const QString& message);
};

namespace detail {

// Seams for tests that need to hold an operation in the middle of its work, to look at the window while
// it runs. Called on the worker's thread; only tests set them, and never while an operation runs.
struct WorkerHooks {
    // Called at each progress report of an analysis, before the report is sent to the window.
    std::function<void(core::Phase phase, std::size_t current, std::size_t total)> on_progress;
    // Called just before a plan is executed.
    std::function<void()> before_execute;
    // Called at each progress report of an undo, before the report is sent to the window.
    std::function<void(std::size_t handled, std::size_t total)> on_undo_progress;
};
WorkerHooks& worker_hooks();

// The message a failed operation shows for the exception being handled: its own text, or a Spanish
// one where the exception carries none meant for users.
QString current_failure_message();

}  // namespace detail

}  // namespace tramelo::gui
