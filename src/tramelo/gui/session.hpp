#pragma once
// What the window works on, without a widget: the chosen folder, the analysis it holds, and the one
// background operation that may run at a time, started here and followed to its end. The window shows
// what the session says and asks it for what the user wants; the session never asks the user anything.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/semantic/model_download.hpp"
#include "tramelo/gui/handles.hpp"

class QThread;

namespace tramelo::gui {

// The background operations, one at a time.
enum class Operation { none, analysis, organisation, undo_check, undo, model_download };

// How far the held result has come.
enum class Standing {
    // Nothing to show: no analysis yet, or the chosen folder changed since.
    none,
    // Its groups are on show; nothing has been organised.
    analysed,
    // Organised by copying, or by moving with everything since put back: organising it again is possible.
    organised,
    // Organised by moving: its documents have left the places it names, so organising it again could
    // only fail.
    moved,
};

// Where the session is, as one value: what runs now and what the operations before it left.
struct SessionState {
    Operation running = Operation::none;
    Standing standing = Standing::none;
    // While an analysis runs, the folder it reads: a result for a folder that is no longer the chosen one
    // is dropped.
    std::optional<std::filesystem::path> analysing;
    // While an organisation runs, how it carries the documents.
    core::TransferMode mode = core::DEFAULT_TRANSFER_MODE;
    // The report of this result's last organisation that carried anything, which «Deshacer» undoes.
    std::optional<std::filesystem::path> last_report;
};

// How far an operation is, as a person sees it: the status text, and a bar's value of `maximum`, 0 when
// the extent is unknown.
struct ProgressReport {
    QString text;
    int value = 0;
    int maximum = 0;
};

// An analysis's step as it is shown: reading counts documents and comparing counts rows of the comparison,
// so both can show how far they are; the other steps only that they are under way.
ProgressReport analysis_progress(core::Phase phase, int current, int total);

class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(QObject* parent = nullptr);
    // A running operation is never abandoned: its thread ends first. A download is told to stop, as a
    // stalled network could otherwise hold it for a minute; what it fetched stays for the next time.
    ~Session() override;

    const SessionState& state() const { return _state; }
    bool busy() const { return _thread != nullptr; }
    // True once the running operation has been asked to stop.
    bool stopping() const { return _stop.stop_requested(); }
    bool organised() const {
        return _state.standing == Standing::organised || _state.standing == Standing::moved;
    }

    const std::optional<std::filesystem::path>& folder() const { return _folder; }
    // Chooses `folder`: what is shown and what would be organised always belong to it, so the previous
    // folder's result goes, and a running analysis of it is stopped and its result dropped.
    void choose_folder(std::filesystem::path folder);

    const AnalysisResultPtr& result() const { return _result; }
    // Holds `result` as a finished analysis of the chosen folder, and says so through `result_changed`.
    void hold(AnalysisResultPtr result);
    bool can_regroup() const { return _result && _result->similarity_graph && !busy(); }
    bool can_organise() const { return _state.standing != Standing::moved; }

    // Each start refuses, returning false and changing nothing, while another operation runs.
    bool analyse(double threshold, bool recursive, bool prefer_semantic);
    // Groups the held result again at `threshold` on this thread; false when it cannot be re-grouped.
    bool regroup(double threshold);
    // Marks the held result's `document` as not a version of `other`, or, without one, of any other member
    // of its group; the mark is kept for every later analysis of the folder, and the result is re-grouped
    // with it at once where it can be. False with `message` saying why when nothing was marked; `message`
    // also says when the mark was kept but the groups on show stay until the next analysis.
    bool keep_apart(const std::filesystem::path& document, const std::optional<std::filesystem::path>& other,
                    QString& message);

    // Reads the folder's marks again (after some were removed) and re-groups the result with them where it
    // can; false when nothing is held.
    bool reload_marks();

    // What the user decided about the groups on show before organising; a new result starts without any,
    // and a re-grouping keeps those that still apply (saying how many it dropped, by `decisions_dropped`).
    const core::Decisions& decisions() const { return _decisions; }
    // Each changes one decision and says so by `decisions_changed`; false, with `refusal` in Spanish, when it
    // cannot be made (the document or group is not in the result, a folder name is refused).
    enum class Decision { take_out, leave_out, put_back, leave_group_out, include_group };
    bool decide(Decision decision, std::size_t group, const std::filesystem::path& document, QString& refusal);
    // Gives the group at `group` the folder `name` (empty: the proposed one).
    bool name_folder(std::size_t group, const QString& name, QString& refusal);
    // The plan of organising the held result, or nothing with `refusal` saying why: a destination the
    // safety guard refuses, a folder that cannot be inspected, or one deleted since the analysis.
    std::optional<core::OrganizePlan> plan(const core::PlanOptions& options, QString& refusal) const;
    bool organise(core::OrganizePlan plan);
    // Looks at the files an organisation's record names (changes nothing) and sends the plan of undoing it.
    bool check_undo(const std::filesystem::path& record_file);
    bool undo(core::UndoPlan plan);

    // The sentence model: whether it is on this machine, and fetching it.
    bool model_present() const;
    bool download_model();
    // What the download fetches: the pinned model; tests give a local server's smaller one.
    void set_model_manifest(core::semantic::ModelManifest manifest) { _model_manifest = std::move(manifest); }

    // Asks the running operation to stop; false when none runs.
    bool cancel();
    // The window is closing: what can be given up (an analysis, a download, the check before an undo) is
    // asked to stop; an organisation or an undo is left to finish unless the window stopped it itself.
    void give_up_for_close();

signals:
    void started(tramelo::gui::Operation operation);
    // The running operation has ended and its thread with it; the signal of its outcome follows.
    void ended(tramelo::gui::Operation operation);
    // How far the running operation is: `text` to show (null once a stop was asked for) and a bar's value
    // of `maximum`; a maximum of 0 when the extent is unknown.
    void progressed(const QString& text, int value, int maximum);
    // The held result changed: `fresh` for a new one (an analysis, a result held), not for a re-grouping.
    void result_changed(bool fresh);
    // A decision about the groups on show changed; the groups themselves did not.
    void decisions_changed();
    // An analysis ended without a result to show: it was for a folder no longer chosen.
    void analysis_dropped();
    void organised_done(tramelo::gui::OrganizeResultPtr result);
    void undo_planned(tramelo::gui::UndoPlanPtr plan);
    void undone(tramelo::gui::UndoResultPtr result);
    void model_downloaded();
    // A re-grouping dropped decisions whose document or group it no longer has: `text` says how many.
    void decisions_dropped(const QString& text);
    // An operation ended in failure; `stopped` when it was asked to stop.
    void failed(tramelo::gui::Operation operation, const QString& message, bool stopped);

private:
    // Marks `operation` as running with a fresh stop, and says so.
    void _begin(Operation operation);
    // Puts `worker` in the background slot on a thread of its own: it runs when the thread starts, and its
    // outcome arrives on this thread, at `on_finished` or at `_on_failed`.
    template <typename Worker, typename Slot>
    void _start_in_background(Worker* worker, Slot on_finished);
    // Sends `worker`'s counts of files handled as progress, in the words `text` gives them.
    template <typename Worker>
    void _follow_counts(Worker* worker, std::string (*text)(std::size_t handled, std::size_t total));
    // Ends the thread of the operation that just sent its outcome and marks nothing as running; what
    // ran, for the caller to say `ended` once the state holds the outcome.
    Operation _end();

    // After a re-grouping: keeps the decisions that still apply, and says what changed.
    void _regrouped();
    void _on_analysed(AnalysisResultPtr result);
    void _on_organised(OrganizeResultPtr result);
    void _on_undo_planned(UndoPlanPtr plan);
    void _on_undone(UndoResultPtr result);
    void _on_model_downloaded(ModelDownloadResultPtr result);
    void _on_failed(const QString& message);

    // Times the analysis step under way, for its time left. It starts again with each step, and whenever the
    // step's count starts over (the sentence model fills the bar once, the pairs once more).
    struct StepClock {
        QElapsedTimer clock;
        core::Phase phase = core::Phase::discovering;
        int total = -1;
        int first = 0;
        int last = 0;
        // The time left of the step at `current` of `total`, as a tail for its status line.
        QString time_left(core::Phase at, int current, int of);
    };
    StepClock _step_clock;

    SessionState _state;
    // The folder chosen last, by dialog, drop zone or drop.
    std::optional<std::filesystem::path> _folder;
    // The last successful analysis; shared, because it arrives from a worker thread as a signal argument.
    AnalysisResultPtr _result;
    core::Decisions _decisions;
    // The single slot for a background operation: its thread and the worker living in it.
    QThread* _thread = nullptr;
    QObject* _worker = nullptr;
    // Asks the running operation to stop; a fresh one for each operation.
    std::stop_source _stop;
    core::semantic::ModelManifest _model_manifest = core::semantic::pinned_manifest();
    // Lifts the offline switches from the start of a download until its thread has ended.
    std::unique_ptr<core::semantic::ModelDownloadPermit> _download_permit;
};

}  // namespace tramelo::gui
