#pragma once
// What the user decided about the proposed groups before organising: documents taken out of their group,
// documents and whole groups left where they are, and group folders given another name. build_plan
// carries them out; regrouping at another threshold keeps those that still apply.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// A group as the analysis made it: the paths of all its members, sorted. Regrouping at another threshold
// gives a group the same identity only when it has exactly the same documents, whatever its label, its
// position or the order of its members.
using GroupMembers = std::vector<std::filesystem::path>;
GroupMembers members_of(const Group& group);

// The folder a group is proposed under: its label, or one made from its members' names when it has none.
// `index` is its position in the result. Two groups of one label are told apart by the plan, not here.
std::string proposed_folder(const Group& group, std::size_t index);

// Why `name` cannot be a group's folder, whatever the other groups are called, in Spanish; nothing when it
// can. It must be a name every platform accepts as it is written (no reserved characters, no leading or
// trailing spaces or dots, no run of spaces, at most 60 characters) and differ, letter case aside, from
// Tramelo's own folders («Únicos», «No legibles», «Tramelo - Organizado») and from the names of its
// report and journals.
std::optional<std::string> folder_name_problem(const std::string& name);

class Decisions {
public:
    // Takes `document` out of its group: it joins the documents without a group and is organised as they
    // are (into «Únicos», or left where it is when those are). Throws InvalidValueError when no group of
    // `result` holds it.
    void take_out(const AnalysisResult& result, const std::filesystem::path& document);
    // Leaves `document` where it is, whether it is in a group or not. Throws InvalidValueError when
    // `result` has no such document.
    void leave_out(const AnalysisResult& result, const std::filesystem::path& document);
    // Undoes take_out and leave_out for `document`: it goes where the proposal puts it again.
    void put_back(const std::filesystem::path& document);

    // Leaves every member of `group` where it is, but those taken out of it, which are organised as loose.
    void leave_out(const Group& group);
    // Undoes leave_out for `group`.
    void include(const Group& group);

    // Why `name` cannot be the folder of the group at `group_index` in `result`, in Spanish; nothing when
    // it can: it must pass the free function folder_name_problem and differ, letter case aside, from the
    // folder of every other group.
    std::optional<std::string> folder_name_problem(const AnalysisResult& result, std::size_t group_index,
                                                   const std::string& name) const;
    // Gives the group at `group_index` the folder `name`; the empty name, or the proposed one, goes back to
    // the proposal. Its label stays as the analysis made it. Throws InvalidValueError with the problem
    // when the name is refused, and std::out_of_range for an index past the groups.
    void name_folder(const AnalysisResult& result, std::size_t group_index, const std::string& name);

    bool is_taken_out(const std::filesystem::path& document) const { return taken_out_.count(document) != 0; }
    bool is_left_out(const std::filesystem::path& document) const { return left_out_documents_.count(document) != 0; }
    bool is_left_out(const Group& group) const { return left_out_groups_.count(members_of(group)) != 0; }
    // The folder chosen for `group`; nothing when it keeps the proposed one.
    std::optional<std::string> folder_name(const Group& group) const;

    // After `regrouped` was grouped again (at another threshold): keeps each decision whose document and
    // group are still there, and forgets the others. A document taken out must still be in some group; a
    // group left out or renamed must still be a group of exactly the same documents. Returns how many
    // decisions were forgotten.
    std::size_t carry_over(const AnalysisResult& regrouped);

    // How many decisions there are, of every kind.
    std::size_t size() const {
        return taken_out_.size() + left_out_documents_.size() + left_out_groups_.size() + folder_names_.size();
    }
    bool empty() const { return size() == 0; }

private:
    std::set<std::filesystem::path> taken_out_;
    std::set<std::filesystem::path> left_out_documents_;
    std::set<GroupMembers> left_out_groups_;
    std::map<GroupMembers, std::string> folder_names_;
};

}  // namespace tramelo::core
