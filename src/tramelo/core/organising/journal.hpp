#pragma once
// The journal of an organisation in progress: one JSON line per step, written before the step is taken, so
// that a run killed at any moment leaves behind what it was doing, for an undo to read.
#include <filesystem>
#include <string_view>

#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {

class Journal {
public:
    // Starts a new journal in the plan's output folder under a name of its own, never replacing a file.
    // Throws FileSystemError when it cannot be created or its first line written (and then leaves none).
    explicit Journal(const OrganizePlan& plan);
    // An undo's journal, "tramelo-deshacer-diario-{date and time}.jsonl" in the output folder `base_dir`:
    // read by the next run only to finish or take back what a killed undo was putting back.
    static Journal for_undo(const std::filesystem::path& base_dir);

    // Each note is one line written in one call, so a killed run leaves whole lines only (the last one at
    // most cut short, which a reader passes over). Throw FileSystemError when the line cannot be written.
    void folder_created(const std::filesystem::path& folder);
    // Before the transfer: `move.dest` is the final name and `move.content` what the source holds; `temps`
    // the hidden names it may work under, beside the destination and beside the source.
    void transferring(const Move& move, const TransferTemps& temps);
    // Before an undo puts a document back: `move.source` is where it is in the output folder, `move.dest`
    // its origin; the hidden names as for `transferring`, the part beside the origin.
    void putting_back(const Move& move, const TransferTemps& temps);
    void folder_removed(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return _path; }
    // Once the report holds everything: the journal has nothing more to say and goes.
    void retire();

private:
    Journal(const std::filesystem::path& base_dir, std::string_view prefix);
    void _write_first_line(const OrganizePlan& plan);
    void _write_line(const std::string& line);

    std::filesystem::path _path;
    files::Fd _fd;
};

}  // namespace tramelo::core
