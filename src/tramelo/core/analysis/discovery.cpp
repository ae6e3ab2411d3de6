#include "tramelo/core/analysis/discovery.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

using BeforeListing = std::function<void(const fs::path&)>;

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

bool is_gone(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

[[noreturn]] void fail_listing(const fs::path& p, const std::error_code& ec) {
    throw FileSystemError("No se pudo leer la carpeta " + p.string() + ": " + os_error_text(ec));
}

// Why a subfolder that could not be listed is passed over; nullopt for a failure that ends the search,
// such as a failing disk, which the user must hear about as an error.
std::optional<SkipReason> unlisted_folder_reason(const std::error_code& ec) {
    if (is_permission_error(ec)) {
        return SkipReason::folder_unreadable;
    }
    if (is_gone(ec)) {
        return SkipReason::folder_vanished;
    }
    if (ec == std::errc::filename_too_long) {
        return SkipReason::path_too_long;
    }
    return std::nullopt;
}

bool in_output_folder(const fs::path& folder, const fs::path& candidate) {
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

// Every entry directly in `dir`, or at any depth when `recursive`, without entering links to folders or the
// program's own output folders (nothing below them is a document). A subfolder that cannot be listed is
// named in `skipped`; `dir` itself must be listable, since an analysis of nothing would look like a folder
// without documents.
void enumerate(const fs::path& dir, bool recursive, const BeforeListing& before_listing,
               std::vector<fs::path>& out, std::vector<SkippedPath>& skipped) {
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        const bool chosen = current == dir;
        auto pass_over = [&](const std::error_code& ec) {
            const std::optional<SkipReason> reason = unlisted_folder_reason(ec);
            if (chosen || !reason) {
                fail_listing(current, ec);
            }
            skipped.push_back({current, *reason});
        };
        if (!chosen && before_listing) {
            before_listing(current);
        }
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) {
            pass_over(ec);
            continue;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            out.push_back(entry.path());
            if (recursive) {
                // The entry's type comes with the listing where the system gives it, so a subfolder whose
                // path is too long to look at is still entered, and named when it cannot be listed.
                std::error_code sec;
                const bool subfolder = !entry.is_symlink(sec) && !sec && entry.is_directory(sec) && !sec;
                if (subfolder && !in_output_folder(dir, entry.path())) {
                    pending.push_back(entry.path());
                }
            }
        }
        if (ec) {
            // The entries read before the failure stay: each is still judged on its own.
            pass_over(ec);
        }
    }
}

bool supported_extension(const fs::path& p) {
    const std::string ext = ascii_lower(extension_of(p));
    return !ext.empty() && std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) !=
                               SUPPORTED_EXTENSIONS.end();
}

// Hidden files, office lock files ("~$carta.docx") and other extensions are never documents; whatever else
// carries a document's name is one unless a guard refuses it.
bool named_like_a_document(const fs::path& candidate) {
    const std::string name = candidate.filename().string();
    if (name.rfind("~$", 0) == 0 || name.rfind('.', 0) == 0) {
        return false;
    }
    return supported_extension(candidate);
}

// Why a refused candidate whose status the system would not give is passed over; nullopt when it is simply
// gone, since what no longer exists was not left out.
std::optional<SkipReason> unreachable_file_reason(const std::error_code& ec, bool link) {
    if (ec == std::errc::filename_too_long) {
        return SkipReason::path_too_long;
    }
    if (link &&
        (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels)) {
        return SkipReason::broken_link;
    }
    if (is_gone(ec)) {
        return std::nullopt;
    }
    return SkipReason::file_unreachable;
}

// Why the guards refused a candidate named like a document. The guards decide; this only looks again to say
// why. nullopt when it is no document after all: a folder or a link to one (a walk never follows those), or
// a file that vanished or changed while it was being judged.
std::optional<SkipReason> refusal_reason(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(candidate, ec);
    if (ec) {
        return unreachable_file_reason(ec, false);
    }
    const bool link = fs::is_symlink(own);
    const fs::file_status target = link ? fs::status(candidate, ec) : own;
    if (ec) {
        return unreachable_file_reason(ec, link);
    }
    if (fs::is_directory(target)) {
        return std::nullopt;
    }
    if (link && !is_within(folder, candidate)) {
        return SkipReason::link_outside_folder;
    }
    if (!fs::is_regular_file(target)) {
        return SkipReason::not_a_regular_file;
    }
    const std::uintmax_t size = fs::file_size(candidate, ec);
    if (ec) {
        return unreachable_file_reason(ec, link);
    }
    return size > MAX_FILE_BYTES ? std::optional<SkipReason>(SkipReason::file_too_large) : std::nullopt;
}

}  // namespace

namespace detail {

Discovery discover_documents(const fs::path& folder, bool recursive, const BeforeListing& before_listing) {
    std::error_code ec;
    const bool is_dir = fs::is_directory(folder, ec);
    if (!is_dir) {
        // A folder that is not there and a file that is are different mistakes, and are told apart.
        const bool exists = fs::exists(fs::symlink_status(folder, ec));
        std::string message = exists ? "No es una carpeta: " : "No existe la carpeta: ";
        message += fs::path(folder).make_preferred().string();
        throw NotAFolderError(message);
    }

    Discovery found;
    std::vector<fs::path> candidates;
    enumerate(folder, recursive, before_listing, candidates, found.skipped);

    std::vector<fs::path>& files = found.documents;
    std::vector<fs::path> links;
    for (const auto& c : candidates) {
        if (!named_like_a_document(c)) {
            continue;
        }
        if (!is_safe_source(c, folder) || !is_safe_size(c)) {
            if (const std::optional<SkipReason> reason = refusal_reason(folder, c)) {
                found.skipped.push_back({c, *reason});
            }
            continue;
        }
        std::error_code lec;
        if (fs::is_symlink(fs::symlink_status(c, lec))) {
            links.push_back(c);
        } else {
            files.push_back(c);
        }
    }

    // A link to a file that is listed directly would make the same document appear twice; it is named as
    // passed over, because a move would leave it pointing at nothing.
    std::set<fs::path> direct;
    for (const auto& f : files) {
        std::error_code rec;
        const fs::path r = resolve_path(f, rec);
        if (!rec) {
            direct.insert(r);
        }
    }
    for (const auto& l : links) {
        std::error_code rec;
        const fs::path r = resolve_path(l, rec);
        if (rec || direct.count(r) == 0) {
            files.push_back(l);
        } else {
            found.skipped.push_back({l, SkipReason::link_to_included});
        }
    }

    std::sort(files.begin(), files.end(), path_less);
    std::sort(found.skipped.begin(), found.skipped.end(),
              [](const SkippedPath& a, const SkippedPath& b) { return path_less(a.path, b.path); });
    return found;
}

}  // namespace detail

Discovery discover_documents(const fs::path& folder, bool recursive) {
    return detail::discover_documents(folder, recursive, nullptr);
}

}  // namespace tramelo::core
