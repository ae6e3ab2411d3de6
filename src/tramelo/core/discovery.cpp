/*
 * Finds the files an analysis will read under a folder, without opening them. discover_documents
 * checks the folder, then has enumerate list its entries, either one level deep or at every depth.
 * Each entry is filtered through accepted, which checks the name, the extension, the program's own
 * output folders, and the source and size checks. A symlink is kept only when its target is not
 * already among the plain files found, and the list comes back sorted by path_less.
 */
#include "tramelo/core/discovery.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/layout.hpp"
#include "tramelo/core/paths.hpp"
#include "tramelo/core/safety.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

[[noreturn]] void fail_listing(const fs::path& p, const std::error_code& ec) {
    throw FileSystemError("No se pudo leer la carpeta " + p.string() + ": " + os_error_text(ec));
}

// Every entry directly in `dir`, or at any depth when `recursive`, without entering links to folders and
// passing over subfolders that may not be listed; `dir` itself must be listable.
void enumerate(const fs::path& dir, bool recursive, std::vector<fs::path>& out) {
    // An explicit stack instead of recursion, so deep nesting adds no call frames; the visiting
    // order does not matter because the result is sorted at the end.
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) {
            // A subfolder that may not be listed, or that vanished meanwhile, is passed over; the folder
            // the user chose is not: an analysis of nothing would look like a folder without documents.
            if (current != dir && (is_permission_error(ec) || ec == std::errc::no_such_file_or_directory ||
                                   ec == std::errc::not_a_directory)) {
                continue;
            }
            fail_listing(current, ec);
        }
        // increment reports a failure through ec instead of throwing, and the check after the loop
        // handles it; entries already collected stay in out.
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            out.push_back(entry.path());
            if (recursive) {
                std::error_code sec;
                // symlink_status does not follow links, so a link to a folder is listed but never
                // descended into, which keeps link cycles from looping.
                const auto st = entry.symlink_status(sec);
                if (!sec && fs::is_directory(st)) {
                    pending.push_back(entry.path());
                }
            }
        }
        if (ec) {
            // Unlike the opening check, not_a_directory is not passed over once listing has begun.
            if (current != dir && (is_permission_error(ec) || ec == std::errc::no_such_file_or_directory)) {
                continue;
            }
            fail_listing(current, ec);
        }
    }
}

bool supported_extension(const fs::path& p) {
    const std::string ext = ascii_lower(extension_of(p));
    return !ext.empty() && std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) !=
                               SUPPORTED_EXTENSIONS.end();
}

bool in_output_folder(const fs::path& folder, const fs::path& candidate) {
    // Every component of the path relative to the chosen folder is compared exactly, case
    // included, so an output folder at any depth excludes everything beneath it.
    const fs::path rel = candidate.lexically_relative(folder);
    for (const auto& component : rel) {
        const std::string c = component.string();
        for (auto name : ORGANIZED_FOLDER_NAMES) {
            if (c == name) {
                return true;
            }
        }
    }
    return false;
}

bool accepted(const fs::path& folder, const fs::path& candidate) {
    const std::string name = candidate.filename().string();
    // Office lock files ("~$…") and hidden dot-files are skipped before any filesystem check.
    if (name.rfind("~$", 0) == 0 || name.rfind('.', 0) == 0) {
        return false;
    }
    if (!supported_extension(candidate)) {
        return false;
    }
    if (in_output_folder(folder, candidate)) {
        return false;
    }
    if (!is_safe_source(candidate, folder)) {
        return false;
    }
    return is_safe_size(candidate);
}

}  // namespace

std::vector<fs::path> discover_documents(const fs::path& folder, bool recursive) {
    std::error_code ec;
    // Only the boolean is read, so a missing path or any error from is_directory also ends as
    // NotAFolderError.
    const bool is_dir = fs::is_directory(folder, ec);
    if (!is_dir) {
        throw NotAFolderError("No es una carpeta: " + fs::path(folder).make_preferred().string());
    }

    std::vector<fs::path> candidates;
    enumerate(folder, recursive, candidates);

    std::vector<fs::path> files;
    std::vector<fs::path> links;
    for (const auto& c : candidates) {
        if (!accepted(folder, c)) {
            continue;
        }
        std::error_code lec;
        // If symlink_status fails, the candidate counts as a plain file.
        if (fs::is_symlink(fs::symlink_status(c, lec))) {
            links.push_back(c);
        } else {
            files.push_back(c);
        }
    }

    // A link to a file that is listed directly would make the same document appear twice.
    std::set<fs::path> direct;
    for (const auto& f : files) {
        std::error_code rec;
        // A plain file whose path cannot be resolved adds nothing to the set.
        const fs::path r = resolve_path(f, rec);
        if (!rec) {
            direct.insert(r);
        }
    }
    for (const auto& l : links) {
        std::error_code rec;
        const fs::path r = resolve_path(l, rec);
        // A link that cannot be resolved is kept rather than dropped. Two links to the same target
        // that is not listed directly are both kept.
        if (rec || direct.count(r) == 0) {
            files.push_back(l);
        }
    }

    // Sorting makes the result independent of the order in which the filesystem lists entries.
    std::sort(files.begin(), files.end(), path_less);
    return files;
}

}  // namespace tramelo::core
