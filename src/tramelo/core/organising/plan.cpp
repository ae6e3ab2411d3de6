// The organisation plan: where every document will go inside the output folder. Planning only asks the
// disk whether names are taken; it creates, moves and writes nothing.
#include "tramelo/core/organising/plan.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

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

}  // namespace

OrganizePlan build_plan(const AnalysisResult& result, const PlanOptions& options) {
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
    auto plan_document = [&](const DocumentPtr& doc, const std::string& folder) {
        if (!doc) {
            return;
        }
        plan.moves.push_back(
            Move{doc->path, detail::unique_destination(base / folder / destination_name(*doc)), folder, doc->file_id});
    };

    // Labels already given to a folder, with how many groups asked for each.
    std::map<std::string, std::size_t> used;
    if (options.include_ungrouped) {
        used.emplace(std::string(SINGLETONS_FOLDER_NAME), 1);
        used.emplace(std::string(UNREADABLE_FOLDER_NAME), 1);
    }
    for (std::size_t i = 0; i < result.groups.size(); ++i) {
        const Group& group = result.groups[i];
        const std::string label = group.label.empty() ? label_for_group(group, i) : group.label;
        std::string folder = label;
        auto [it, inserted] = used.emplace(label, 1);
        if (!inserted) {
            folder = label + " (" + std::to_string(++it->second) + ")";
        }
        for (const auto& doc : group.documents) {
            plan_document(doc, folder);
        }
    }
    if (options.include_ungrouped) {
        for (const auto& doc : result.singletons) {
            plan_document(doc, std::string(SINGLETONS_FOLDER_NAME));
        }
        for (const auto& doc : result.unreadable) {
            plan_document(doc, std::string(UNREADABLE_FOLDER_NAME));
        }
    }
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
