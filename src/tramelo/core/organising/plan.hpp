#pragma once
// The organisation plan: where every document of an analysis will go inside the output folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

struct PlanOptions {
    // The output folder; by default `folder_name` inside the analysed folder.
    std::optional<std::filesystem::path> base_dir;
    TransferMode mode = DEFAULT_TRANSFER_MODE;
    std::string folder_name = std::string(ORGANIZED_FOLDER_NAME);
    // Also sort the documents without a group and the unreadable ones, into their reserved folders.
    bool include_ungrouped = true;
    // With final_first, a group with a proposed final version gets it at the top of its folder and the rest
    // of its members in EARLIER_VERSIONS_FOLDER_NAME and IDENTICAL_COPIES_FOLDER_NAME (records/layout.hpp); the other groups,
    // and the documents without a group, are laid out as in the flat layout.
    OrganizeLayout layout = OrganizeLayout::flat;
};

// A layout's name, as the command line takes it and the report writes it: "plana", "final-primero".
inline constexpr std::string_view FLAT_LAYOUT_NAME = "plana";
inline constexpr std::string_view FINAL_FIRST_LAYOUT_NAME = "final-primero";
std::string_view layout_name(OrganizeLayout layout);
// The layout of that name; nothing for any other word.
std::optional<OrganizeLayout> layout_named(std::string_view name);

// Planning only asks the disk whether names are taken; it creates, moves and writes nothing. Throws
// InvalidValueError when the safety guard refuses the output folder.
OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options = {});
// The same, carrying out the user's decisions: documents and groups left out get no move, documents taken
// out of their group are planned as the documents without a group are, and a group with a chosen folder
// name gets exactly that folder (others of the same proposed name are numbered around it). The plan lists
// the decisions it followed, for the question and the report.
OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options, const Decisions& decisions);

// How many of the plan's moves already have a byte-identical copy where they would go, as after a run of
// the same organisation: carrying the plan out passes them over. Reads those files; changes nothing.
std::size_t count_in_place(const OrganizePlan& plan);

namespace detail {
// `dest` itself when nothing exists there, else "{stem} ({n}){extension}" for the first free n from 2.
std::filesystem::path unique_destination(const std::filesystem::path& dest);
}  // namespace detail

}  // namespace tramelo::core
