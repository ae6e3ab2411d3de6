// The organisation plan: where every document will go inside the output folder. Planning only asks the
// disk whether names are taken; it creates, moves and writes nothing.
#include "tramelo/core/organising/plan.hpp"

#include <sys/stat.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

// True when something, of any kind, is at `p`: a dangling symbolic link takes a name as much as a file.
bool name_taken(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
        return true;
    }
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
        return false;
    }
    throw FileSystemError("no se pudo comprobar si existe " + p.string() + ": " + os_error_text(err));
}

}  // namespace

namespace detail {

fs::path unique_destination(const fs::path& dest) {
    if (!name_taken(dest)) {
        return dest;
    }
    const fs::path folder = dest.parent_path();
    const fs::path name = dest.filename();
    const std::string stem = stem_of(name);
    const std::string extension = extension_of(name);
    for (unsigned long long n = 2;; ++n) {
        fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!name_taken(candidate)) {
            return candidate;
        }
    }
}

}  // namespace detail

namespace {

// The output folder of an earlier organisation that holds `folder` (or is it), if any.
std::optional<fs::path> enclosing_output_folder(const fs::path& folder) {
    fs::path walked;
    std::optional<fs::path> found;
    for (const fs::path& component : folder.lexically_normal()) {
        walked /= component;
        for (const std::string_view name : ORGANIZED_FOLDER_NAMES) {
            if (component == fs::path(std::string(name))) {
                found = walked;
            }
        }
    }
    return found;
}

// The same name to a file system that ignores letter case or stores accents decomposed.
icu::UnicodeString comparable_name(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) {
            text = std::move(composed);
        }
    }
    return text.foldCase();
}

// The sub-folder `name` of `folder`, or its first numbered variant that is free or already a folder: a file
// or a link of that name left there (by the user, say) never stands in the way of a document.
fs::path subfolder(const fs::path& folder, std::string_view name) {
    fs::path candidate = folder / std::string(name);
    for (unsigned long long n = 2;; ++n) {
        struct stat st {};
        if (!name_taken(candidate) || (::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            return candidate;
        }
        candidate = folder / (std::string(name) + " (" + std::to_string(n) + ")");
    }
}

// `name` in `folder`, or its first free numbered variant, as for any document; but a file at the top of a
// group folder laid out final first never takes the name of one of its sub-folders, in any letter case,
// which would keep that sub-folder from being made.
fs::path free_top_name(const fs::path& folder, const std::string& name) {
    const icu::UnicodeString reserved[] = {
        comparable_name(EARLIER_VERSIONS_FOLDER_NAME),
        comparable_name(IDENTICAL_COPIES_FOLDER_NAME),
        comparable_name(subfolder(folder, EARLIER_VERSIONS_FOLDER_NAME).filename().string()),
        comparable_name(subfolder(folder, IDENTICAL_COPIES_FOLDER_NAME).filename().string()),
    };
    auto usable = [&](const fs::path& candidate) {
        const icu::UnicodeString mine = comparable_name(candidate.filename().string());
        return std::find(std::begin(reserved), std::end(reserved), mine) == std::end(reserved) &&
               !name_taken(candidate);
    };
    const std::string stem = stem_of(fs::path(name));
    const std::string extension = extension_of(fs::path(name));
    fs::path candidate = folder / name;
    for (unsigned long long n = 2; !usable(candidate); ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    }
    return candidate;
}

// Where each member of `group` goes when its folder puts the final version first: the final at the top, the
// copies identical to another member (marked as such, or of the final's very text) among the copies, the
// rest among the earlier versions. Nothing when the group keeps the flat layout: it has no final, or its
// final will not arrive in the folder (left out, or taken out of the group).
std::map<const Document*, MovePlace> final_first_places(const Group& group, const Decisions& decisions) {
    std::map<const Document*, MovePlace> places;
    const DocumentPtr& final = group.final;
    if (!final || decisions.is_left_out(group) || decisions.is_left_out(final->path) ||
        decisions.is_taken_out(final->path) ||
        std::find(group.documents.begin(), group.documents.end(), final) == group.documents.end()) {
        return places;
    }
    for (const DocumentPtr& doc : group.documents) {
        if (!doc) {
            continue;
        }
        MovePlace place = MovePlace::earlier;
        if (doc == final) {
            place = MovePlace::final_version;
        } else if (doc->is_clone() || (!doc->text_hash.empty() && doc->text_hash == final->text_hash) ||
                   (final->clone_of && *final->clone_of == doc->name())) {
            // The analysis marks every identical member but the earliest; when the final is such a copy,
            // that earliest one holds the final's text too.
            place = MovePlace::identical_copy;
        }
        places.emplace(doc.get(), place);
    }
    return places;
}

}  // namespace

std::string_view layout_name(OrganizeLayout layout) {
    return layout == OrganizeLayout::final_first ? FINAL_FIRST_LAYOUT_NAME : FLAT_LAYOUT_NAME;
}

std::optional<OrganizeLayout> layout_named(std::string_view name) {
    if (name == FLAT_LAYOUT_NAME) {
        return OrganizeLayout::flat;
    }
    if (name == FINAL_FIRST_LAYOUT_NAME) {
        return OrganizeLayout::final_first;
    }
    return std::nullopt;
}

OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options) {
    return build_plan(result, options, Decisions{});
}

OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options, const Decisions& decisions) {
    // Organising what an organisation made would nest a second output folder in the first and stamp a
    // second date on every name; its documents are organised by organising the folder that holds it.
    if (const std::optional<fs::path> output = enclosing_output_folder(result.folder)) {
        std::string message = "no se organiza «" + result.folder.string() + "»: ";
        message += *output == result.folder.lexically_normal() ? "es" : "está dentro de";
        message += " la carpeta donde Tramelo deja lo que organiza; organiza la carpeta que la contiene, «";
        message += output->parent_path().string();
        message += "»";
        throw InvalidValueError(message);
    }
    const fs::path base = options.base_dir ? *options.base_dir : result.folder / options.folder_name;
    assert_safe_destination(base);

    OrganizePlan plan{base, {}, options.mode};
    plan.layout = options.layout;
    auto plan_document = [&](const DocumentPtr& doc, const std::string& folder,
                             MovePlace place = MovePlace::unplaced) {
        if (!doc) {
            return;
        }
        const fs::path group_dir = base / folder;
        fs::path dest;
        switch (place) {
            case MovePlace::unplaced:
                dest = detail::unique_destination(group_dir / destination_name(*doc));
                break;
            case MovePlace::final_version:
                dest = free_top_name(group_dir, destination_name(*doc));
                break;
            case MovePlace::earlier:
                dest = detail::unique_destination(subfolder(group_dir, EARLIER_VERSIONS_FOLDER_NAME) /
                                                  destination_name(*doc));
                break;
            case MovePlace::identical_copy:
                dest = detail::unique_destination(subfolder(group_dir, IDENTICAL_COPIES_FOLDER_NAME) /
                                                  destination_name(*doc));
                break;
        }
        Move move{doc->path, std::move(dest), folder, doc->file_id};
        move.place = place;
        plan.moves.push_back(std::move(move));
    };

    // Folder names already given, with how many groups asked for each.
    std::map<std::string, std::size_t> used;
    if (options.include_ungrouped) {
        used.emplace(std::string(SINGLETONS_FOLDER_NAME), 1);
        used.emplace(std::string(UNREADABLE_FOLDER_NAME), 1);
    }
    // A name the user chose is theirs exactly: it is taken before any proposed label is numbered.
    for (const Group& group : result.groups) {
        if (!decisions.is_left_out(group)) {
            if (const std::optional<std::string> chosen = decisions.folder_name(group)) {
                used.emplace(*chosen, 1);
            }
        }
    }
    // Taken out of their group, with the folder of the group they left.
    std::vector<std::pair<DocumentPtr, std::string>> taken_out;
    for (std::size_t i = 0; i < result.groups.size(); ++i) {
        const Group& group = result.groups[i];
        const std::string label = proposed_folder(group, i);
        const bool group_left_out = decisions.is_left_out(group);
        std::string folder = label;
        if (const std::optional<std::string> chosen = decisions.folder_name(group); chosen && !group_left_out) {
            folder = *chosen;
            plan.chosen_folders.push_back(ChosenFolder{label, folder});
        } else if (!group_left_out) {
            auto [it, inserted] = used.emplace(label, 1);
            if (!inserted) {
                // The next number whose name is free: a chosen name may hold "Acta (2)" already.
                do {
                    folder = label + " (" + std::to_string(++it->second) + ")";
                } while (used.count(folder) != 0);
                used.emplace(folder, 1);
            }
        }
        const std::map<const Document*, MovePlace> places =
            options.layout == OrganizeLayout::final_first ? final_first_places(group, decisions)
                                                          : std::map<const Document*, MovePlace>{};
        for (const auto& doc : group.documents) {
            if (!doc) {
                continue;
            }
            if (decisions.is_taken_out(doc->path)) {
                taken_out.emplace_back(doc, label);
            } else if (decisions.is_left_out(doc->path)) {
                plan.left_out.push_back(LeftOut{doc->path, LeftOutBy::document, label});
            } else if (group_left_out) {
                plan.left_out.push_back(LeftOut{doc->path, LeftOutBy::group, label});
            } else {
                const auto placed = places.find(doc.get());
                plan_document(doc, folder, placed == places.end() ? MovePlace::unplaced : placed->second);
            }
        }
    }
    auto plan_loose = [&](const std::vector<DocumentPtr>& documents, std::string_view folder) {
        for (const auto& doc : documents) {
            if (doc && decisions.is_left_out(doc->path)) {
                plan.left_out.push_back(LeftOut{doc->path, LeftOutBy::document, {}});
            } else if (options.include_ungrouped) {
                plan_document(doc, std::string(folder));
            }
        }
    };
    for (const auto& [doc, group] : taken_out) {
        plan.taken_out.push_back(TakenOut{doc->path, group});
        if (options.include_ungrouped) {
            plan_document(doc, std::string(SINGLETONS_FOLDER_NAME));
        }
    }
    plan_loose(result.singletons, SINGLETONS_FOLDER_NAME);
    plan_loose(result.unreadable, UNREADABLE_FOLDER_NAME);
    return plan;
}

std::size_t count_in_place(const OrganizePlan& plan) {
    std::size_t in_place = 0;
    for (const Move& move : plan.moves) {
        in_place += detail::identical_in_destination(move.dest, move.source).has_value() ? 1 : 0;
    }
    return in_place;
}

}  // namespace tramelo::core
