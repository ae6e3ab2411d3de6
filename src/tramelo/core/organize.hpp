#pragma once
// Group labels, destination names, the organisation plan, its careful execution and the JSON report.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/models.hpp"

namespace tramelo::core {

inline constexpr std::string_view ORGANIZED_FOLDER_NAME = "Tramelo - Organizado";
// The current name and the one used by earlier releases; discovery skips both.
inline constexpr std::array<std::string_view, 2> ORGANIZED_FOLDER_NAMES = {"Tramelo - Organizado",
                                                                           "Quenzo - Organizado"};
inline constexpr std::string_view SINGLETONS_FOLDER_NAME = "Únicos";
inline constexpr std::string_view UNREADABLE_FOLDER_NAME = "No legibles";
inline constexpr std::string_view REPORT_FILE_NAME = "tramelo-reporte.json";

// The readable name of a group, usable as a folder name; `index` is its 0-based position in the result.
std::string label_for_group(const Group& group, std::size_t index);
// The file name a document takes at its destination: "{stem} ({tags}){extension}".
std::string destination_name(const Document& doc);

struct PlanOptions {
    std::optional<std::filesystem::path> base_dir;
    std::string mode = "move";
    std::string folder_name = std::string(ORGANIZED_FOLDER_NAME);
    bool include_ungrouped = true;
};

OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options = {});

OrganizeResult execute_plan(const OrganizePlan& plan, bool write_report = true,
                            const std::optional<std::filesystem::path>& prune_empty_under = std::nullopt);

namespace detail {
std::string sanitize(const std::string& name);
// `dest` itself when nothing exists there, else "{stem} ({n}){extension}" for the first free n from 2.
std::filesystem::path unique_destination(const std::filesystem::path& dest);
std::optional<std::filesystem::path> identical_in_destination(const std::filesystem::path& dest,
                                                              const std::filesystem::path& source);
std::vector<std::filesystem::path> prune_empty_dirs(const std::filesystem::path& root,
                                                    const std::filesystem::path& keep);
std::filesystem::path write_report(const OrganizePlan& plan, const OrganizeResult& result);

// Seams that let tests reproduce what is hard to arrange on a real disk: a file appearing at the chosen
// name after the free-name search, a file system without the no-replace rename, a destination on another
// file system, and an input/output error in the middle of a copy. Only tests set them; they are read
// without a lock, so a test must not change them while an execution runs on another thread.
struct ExecuteHooks {
    // Called with the free path just before the copy or move writes to it.
    std::function<void(const std::filesystem::path&)> before_write;
    // Behave as if the no-replace rename were not supported (the hard-link fallback is used).
    bool rename_unsupported = false;
    // Behave as if source and destination lay on different file systems (copy, verify, remove).
    bool cross_device = false;
    // When non-zero, a copy fails with this errno right after writing its first block.
    int copy_error_after_first_block = 0;
};
ExecuteHooks& execute_hooks();
}  // namespace detail

}  // namespace tramelo::core
