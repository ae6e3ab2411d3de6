#pragma once
// A plan saved from --analyze --json, perhaps edited (members taken away, groups split or merged, labels
// changed), read back for --organize --plan: every document checked to be the very file that was analysed
// before anything is done.
#include <filesystem>
#include <string>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::cli {

// Why a saved plan is not carried out, each reason a line naming the key or the path; `status` is the exit
// status: EXIT_USAGE for a plan that is wrong in itself, EXIT_FAILED for documents that changed since.
struct PlanRefusal {
    std::vector<std::string> reasons;
    int status = 0;
};

// The plan in `plan_file` as the result of an analysis of `folder` (absolute, as organising uses it): its
// groups under their labels (an empty label is named as the analysis would name it), its documents without
// a group and its unreadable ones. Reads the disk only to check the documents; changes nothing. Throws
// PlanRefusal when the file cannot be read, is not JSON, lacks a key or has one of the wrong type, names a
// document outside `folder` or twice, or when a document is gone or no longer the file that was analysed
// (another file in its place, another size, another modification time).
core::AnalysisResult read_saved_plan(const std::filesystem::path& plan_file, const std::filesystem::path& folder);

}  // namespace tramelo::cli
