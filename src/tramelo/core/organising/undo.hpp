#pragma once
// Undoing an organisation: every moved document back to where it was, every copy to the desktop trash,
// each only while it is provably what the organisation left (same size and SHA-256), and then the group
// folders the organisation made, if empty. Nothing is ever replaced or deleted.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// What an organisation did, as its report (or the journal that a run killed midway left) records it.
struct OrganizationRecord {
    // The report or journal that was read.
    std::filesystem::path file;
    // The output folder the record lies in.
    std::filesystem::path base_dir;
    // The folder that was organised, the one that holds the output folder: the only place documents are put
    // back into. Recorded as "carpeta_organizada"; records of older versions are taken to mean the folder
    // holding their output folder, which is where every front end puts it.
    std::filesystem::path organised_dir;
    TransferMode mode = DEFAULT_TRANSFER_MODE;
    // Each carried-out move: `source` is where the document was, `dest` where the organisation put it,
    // `content` what it held (absent in reports of older versions, which cannot be checked).
    std::vector<Move> done;
    std::vector<std::filesystem::path> created_dirs;
    // Read from the journal of a run that did not finish: its last steps may not have happened.
    bool from_journal = false;
};

// Reads a report ("tramelo-reporte….json") or a journal ("tramelo-diario-….jsonl"). Throws
// InvalidValueError with a clear message for anything else (not JSON, another program's JSON, paths that
// do not belong to the output folder the file lies in, origins outside the organised folder, an output
// folder that is a symbolic link) and FileSystemError when it cannot be read.
OrganizationRecord read_organization_record(const std::filesystem::path& file);

// What undoing will do with one recorded move, decided by looking at the disk.
enum class UndoStep {
    put_back,        // a moved document goes back to its origin
    trash,           // a copy goes to the trash
    already_undone,  // nothing left to do for it
    changed,         // the file differs from what the organisation left: it stays
    origin_taken,    // something else now lies at the origin: the document stays
    missing,         // the file is no longer where the organisation put it
    unverifiable,    // the record holds no print to check the file against: it stays
    behind_link,     // the file is reached through a symbolic link (or is one): it stays
    origin_behind_link,  // the way back to its origin goes through a symbolic link: the document stays
    // A moved document is back at its origin, byte for byte, while its copy is still in the output folder (a
    // move or an undo across disks was killed before it retired its source): the copy goes to the trash, and
    // the one copy left is at the origin.
    extra_copy,
};

struct UndoItem {
    Move move;
    UndoStep step;
};

struct UndoPlan {
    OrganizationRecord record;
    std::vector<UndoItem> items;
    // What the copies bound for the trash hold, together: each was found to hold exactly its recorded
    // bytes.
    std::uint64_t trash_bytes = 0;

    std::size_t count(UndoStep step) const;
    // Something would be put back or trashed.
    bool has_work() const;
};

// Looks at every recorded move; changes nothing on disk but what a killed run left half done (see
// settle_interrupted_transfers), so that the look sees documents where they really are. Everything is looked
// at from the output folder and the organised folder, one component at a time without following a link. The
// watch hears, before each move is looked at, how many have been and of how many, and once at the end; a stop
// request ends the look with CancelledError, as nothing has been done that would need finishing.
UndoPlan plan_undo(OrganizationRecord record, const WorkWatch& watch = {});

// The newest earlier report beside `record_file` (the dated "tramelo-reporte-….json" a later run kept) that
// still has something to undo: what to point to when a later run changed nothing. Nothing when none has.
std::optional<std::filesystem::path> earlier_record_with_work(const std::filesystem::path& record_file);

// What a killed organisation or undo left half done in transfers across file systems, as the journals in
// the output folder `output_dir` name it before each step: the partial copies they name (".parte", regular
// files only) are removed wherever they lie; a source they name as set aside (".saliendo") is removed when
// its destination holds a copy of the same size and SHA-256, and otherwise goes back under its own name.
// Nothing else is touched, and nothing through a link. An undo's journal goes once nothing it names is
// left. A move an organisation was killed in after publishing its copy, the source still holding the same
// bytes, is finished: the source goes. Called by every organisation and undo, with the output folder
// locked. Returns the moves it finished, each as the journal names it.
std::vector<Move> settle_interrupted_transfers(const std::filesystem::path& output_dir);

// The journals a run that was killed left in `output_dir` ("tramelo-diario-….jsonl"), oldest first: each one
// can be undone like a report.
std::vector<std::filesystem::path> journals_left(const std::filesystem::path& output_dir);

struct UndoResult {
    // Documents back at their origin (source: where they were in the output folder; dest: the origin).
    std::vector<Move> put_back;
    // Copies sent to the trash, each with where it lies in the trash now.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> trashed;
    // What stays, with why.
    std::vector<std::pair<std::filesystem::path, std::string>> left;
    // Documents put back as new files (from another disk) that could not keep their owner: where they are.
    std::vector<std::filesystem::path> owner_not_kept;
    std::vector<std::filesystem::path> recreated_dirs;
    std::vector<std::filesystem::path> removed_dirs;
    // The plan had nothing to do: the organisation was undone before.
    bool nothing_to_do = false;
    // A stop request ended the undo between two files: `untried` files it would have put back or trashed
    // are still where the organisation left them, and undoing the same record again finishes them.
    bool stopped = false;
    std::size_t untried = 0;
    std::optional<std::filesystem::path> report_path;
    std::optional<std::string> report_error;
};

// Carries the plan out and writes "tramelo-deshacer-{date and time}.json" beside the organisation's
// report, never replacing a file. Throws only when the output folder is gone or another run holds it.
// The watch hears, before each file to put back or trash, how many of them have been handled and of how
// many, and once at the end of a run that was not stopped. A stop request ends the run between two files,
// without CancelledError: the file being handled is finished, the result is marked `stopped`, and the
// report records what was undone and that the rest was not.
UndoResult execute_undo(const UndoPlan& plan, const WorkWatch& watch = {});

// The reason shown for an item that stays.
std::string undo_step_reason(UndoStep step);
// What the confirmation says undoing will do, where the documents go included; and what was done, for the
// end.
std::string undo_plan_text(const UndoPlan& plan);
std::string undo_completion_text(const UndoResult& result);

}  // namespace tramelo::core
