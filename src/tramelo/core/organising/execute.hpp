#pragma once
// Carrying a plan out on disk: each document copied or moved to a free name, or skipped when an identical
// copy is already in place, then the folders a move emptied removed and the report written.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

struct ExecuteOptions {
    // Leave the JSON report in the output folder.
    bool write_report = true;
    // After a move, the folders below this one that the move emptied (the output folder excepted) are
    // removed. Ignored for a copy, which empties nothing.
    std::optional<std::filesystem::path> prune_under;
    // Its progress is called before each move with how many have been handled and how many there are, and
    // once at the end of a run that was not stopped. A stop request ends the run between two files, without
    // CancelledError: the file being handled is finished, the rest are left where they are, the result is
    // marked `stopped`, and the report records what was done.
    WorkWatch watch;
};

// How every front end executes a plan built from `result`: with its report and, after a move, removing
// the folders left empty inside the analysed folder.
ExecuteOptions execute_options_for(const AnalysisResult& result);

// Never fails for one document: each failure is kept with its move in the result. Throws only when the
// output folder itself is refused, or when the report cannot be written.
OrganizeResult execute_plan(const OrganizePlan& plan, const ExecuteOptions& options = {});

namespace detail {
// A file already below `dest`'s folder, under `dest`'s name or one of its numbered variants, that holds
// the same bytes as `source`; the files in `placed_this_run` do not count.
std::optional<std::filesystem::path> identical_in_destination(
    const std::filesystem::path& dest, const std::filesystem::path& source,
    const std::set<std::filesystem::path>& placed_this_run = {});
// After a move: removes the folders below `root` that this run emptied, those a moved document left and
// then their parents that became empty because of that, deepest first; never `root`, `keep` or anything
// inside it, nor anything inside a hidden folder. The removed folders, in the order they went.
std::vector<std::filesystem::path> prune_emptied_dirs(const std::filesystem::path& root,
                                                      const std::filesystem::path& keep,
                                                      const std::vector<std::filesystem::path>& moved_from);
}  // namespace detail

}  // namespace tramelo::core
