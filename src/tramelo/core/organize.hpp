#pragma once
// Group labels, destination names, the organisation plan, its careful execution and the JSON report.
#include <array>
#include <filesystem>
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
}  // namespace detail

}  // namespace tramelo::core
