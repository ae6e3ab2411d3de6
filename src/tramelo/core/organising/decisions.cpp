// What the user decided about the proposed groups before organising.
#include "tramelo/core/organising/decisions.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

// Two folder names that a disk ignoring letter case (FAT, exFAT, NTFS, most Macs) takes for one.
std::string folded(const std::string& name) {
    std::string out;
    // The UTF-8 name goes through ICU case folding, so «Informes» and «INFORMES» give the same
    // key.
    icu::UnicodeString::fromUTF8(name).foldCase().toUTF8String(out);
    return out;
}

bool holds(const std::vector<DocumentPtr>& documents, const fs::path& document) {
    // Null entries are skipped. The match is exact path equality, not folded.
    return std::any_of(documents.begin(), documents.end(),
                       [&](const DocumentPtr& d) { return d && d->path == document; });
}

bool in_some_group(const AnalysisResult& result, const fs::path& document) {
    return std::any_of(result.groups.begin(), result.groups.end(),
                       [&](const Group& g) { return holds(g.documents, document); });
}

bool analysed(const AnalysisResult& result, const fs::path& document) {
    return in_some_group(result, document) || holds(result.singletons, document) ||
           holds(result.unreadable, document);
}

}  // namespace

GroupMembers members_of(const Group& group) {
    GroupMembers members;
    members.reserve(group.documents.size());
    for (const DocumentPtr& d : group.documents) {
        if (d) {
            // Null documents are skipped. Sorting makes the key independent of member order, so it
            // can index sets and maps of decisions.
            members.push_back(d->path);
        }
    }
    std::sort(members.begin(), members.end());
    return members;
}

std::string proposed_folder(const Group& group, std::size_t index) {
    // A group without a label gets a name made from its members, and `index` is passed along to
    // build it.
    return group.label.empty() ? label_for_group(group, index) : group.label;
}

void Decisions::take_out(const AnalysisResult& result, const fs::path& document) {
    if (!in_some_group(result, document)) {
        throw InvalidValueError("«" + document.string() + "» no está en ningún grupo");
    }
    // A document is kept in at most one of the two sets: taking it out cancels an earlier
    // leave_out, and put_back clears both.
    left_out_documents_.erase(document);
    taken_out_.insert(document);
}

void Decisions::leave_out(const AnalysisResult& result, const fs::path& document) {
    if (!analysed(result, document)) {
        throw InvalidValueError("«" + document.string() + "» no es uno de los documentos analizados");
    }
    // Here the reverse: leave_out replaces an earlier take_out.
    taken_out_.erase(document);
    left_out_documents_.insert(document);
}

void Decisions::put_back(const fs::path& document) {
    taken_out_.erase(document);
    left_out_documents_.erase(document);
}

void Decisions::leave_out(const Group& group) {
    // Keyed by the member set, not by the index, so the decision follows the group through any
    // reordering.
    left_out_groups_.insert(members_of(group));
}

void Decisions::include(const Group& group) {
    left_out_groups_.erase(members_of(group));
}

std::optional<std::string> folder_name_problem(const std::string& name) {
    if (name.empty()) {
        return "el nombre de la carpeta está vacío";
    }
    // The clean-up the proposed labels go through must leave the name as it is: a name it would change is
    // one some disk would refuse or alter.
    const std::string clean = detail::sanitize(name);
    // The name must already be in the form sanitize returns. «a  b», with two spaces, fails
    // because the clean-up would change it.
    if (clean != name) {
        std::string problem = "«" + name + "» no vale como nombre de carpeta: sin < > : \" / \\ | ? * ni caracteres "
                              "de control, sin espacios ni puntos al principio o al final, sin espacios "
                              "seguidos y con 60 caracteres como mucho";
        // The cleaned name is offered as an example unless it came out as «Grupo».
        if (clean != "Grupo") {
            problem += "; por ejemplo «";
            problem += clean;
            problem += "»";
        }
        return problem;
    }
    const std::string key = folded(name);
    // Compared folded, so «únicos» clashes with «Únicos» on disks that ignore letter case.
    for (const std::string_view own : {SINGLETONS_FOLDER_NAME, UNREADABLE_FOLDER_NAME, ORGANIZED_FOLDER_NAMES[0],
                                       ORGANIZED_FOLDER_NAMES[1]}) {
        if (key == folded(std::string(own))) {
            return "«" + name + "» es el nombre de una carpeta de Tramelo";
        }
    }
    // The report and the journals lie beside the group folders, under names of their own.
    for (const std::string_view own : {REPORT_FILE_NAME, JOURNAL_NAME_PREFIX, UNDO_JOURNAL_NAME_PREFIX}) {
        // A prefix match: any name that starts, letter case aside, with the report name or a
        // journal prefix is refused.
        if (key.starts_with(folded(std::string(own)))) {
            return "«" + name + "» se confundiría con el reporte o los diarios de Tramelo";
        }
    }
    return std::nullopt;
}

std::optional<std::string> Decisions::folder_name_problem(const AnalysisResult& result, std::size_t group_index,
                                                          const std::string& name) const {
    // The rules that hold regardless of other groups are checked first.
    if (std::optional<std::string> problem = core::folder_name_problem(name)) {
        return problem;
    }
    const std::string key = folded(name);
    for (std::size_t i = 0; i < result.groups.size(); ++i) {
        // The group's own current folder is skipped, so keeping or re-entering it never counts as
        // a clash.
        if (i == group_index) {
            continue;
        }
        const Group& other = result.groups[i];
        // Another group's folder is its chosen name if it has one, otherwise its proposed one.
        const std::string folder = folder_name(other).value_or(proposed_folder(other, i));
        if (key == folded(folder)) {
            return "ya hay otro grupo con la carpeta «" + folder + "»";
        }
    }
    return std::nullopt;
}

void Decisions::name_folder(const AnalysisResult& result, std::size_t group_index, const std::string& name) {
    // at() throws std::out_of_range for an index past the groups.
    const Group& group = result.groups.at(group_index);
    if (name.empty() || name == proposed_folder(group, group_index)) {
        // Going back to the proposal erases the entry instead of storing it, so folder_name
        // reports nothing for this group.
        folder_names_.erase(members_of(group));
        return;
    }
    // Only a name that differs from the proposal is validated.
    if (const std::optional<std::string> problem = folder_name_problem(result, group_index, name)) {
        throw InvalidValueError(*problem);
    }
    folder_names_[members_of(group)] = name;
}

std::optional<std::string> Decisions::folder_name(const Group& group) const {
    // Returns early when nothing has been renamed, skipping the copy and sort that members_of
    // would do.
    if (folder_names_.empty()) {
        return std::nullopt;
    }
    const auto it = folder_names_.find(members_of(group));
    return it == folder_names_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::size_t Decisions::carry_over(const AnalysisResult& regrouped) {
    // Every re-grouping asks, most often with nothing decided: the sets below cost a path comparison per
    // document, far more than the re-grouping itself at tens of thousands of documents.
    if (empty()) {
        return 0;
    }
    std::set<GroupMembers> groups;
    std::set<fs::path> grouped;
    for (const Group& g : regrouped.groups) {
        GroupMembers members = members_of(g);
        // `grouped` collects every path that lies in some group, and `groups` collects each
        // group's member set.
        grouped.insert(members.begin(), members.end());
        groups.insert(std::move(members));
    }
    // `documents` adds the singletons and unreadable documents to the grouped ones: every document
    // the regrouped result knows.
    std::set<fs::path> documents = grouped;
    for (const auto* list : {&regrouped.singletons, &regrouped.unreadable}) {
        for (const DocumentPtr& d : *list) {
            if (d) {
                documents.insert(d->path);
            }
        }
    }
    std::size_t dropped = 0;
    auto keep_if = [&](auto& decisions, auto still_applies) {
        for (auto it = decisions.begin(); it != decisions.end();) {
            if (still_applies(*it)) {
                ++it;
            } else {
                // erase returns the next element, so removing entries while iterating stays valid.
                it = decisions.erase(it);
                ++dropped;
            }
        }
    };
    // A taken-out document that is now a singleton loses its decision, because there is no group
    // left to take it out of.
    keep_if(taken_out_, [&](const fs::path& p) { return grouped.count(p) != 0; });
    keep_if(left_out_documents_, [&](const fs::path& p) { return documents.count(p) != 0; });
    keep_if(left_out_groups_, [&](const GroupMembers& m) { return groups.count(m) != 0; });
    // A rename survives only for a group with exactly the same members; a group that gained or
    // lost one document falls back to its proposed folder.
    keep_if(folder_names_, [&](const auto& entry) { return groups.count(entry.first) != 0; });
    return dropped;
}

}  // namespace tramelo::core
