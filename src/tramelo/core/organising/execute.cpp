// Carrying a plan out on disk without ever replacing, deleting or changing an existing file.
#include "tramelo/core/organising/execute.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <map>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tramelo/core/organising/journal.hpp"
#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report.hpp"
#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

// Inside the base folder once both are resolved, and not the base folder itself: a file may not take the
// place of the folder that holds everything.
bool strictly_inside(const fs::path& base, const fs::path& p) {
    // Each inside the other only when both resolve to the same folder.
    return is_within(base, p) && !is_within(p, base);
}

// "{base} ({digits})" gives "{base}", once; any other stem is its own base.
std::string base_stem(const std::string& stem) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(stem);
    int32_t end = u.length();
    if (end == 0 || u.charAt(end - 1) != u')') {
        return stem;
    }
    int32_t i = end - 1;
    int32_t digits = 0;
    while (i > 0) {
        const UChar32 c = u.char32At(u.moveIndex32(i, -1));
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
            break;
        }
        i = u.moveIndex32(i, -1);
        ++digits;
    }
    if (digits == 0 || i < 2 || u.charAt(i - 1) != u'(' || u.charAt(i - 2) != u' ') {
        return stem;
    }
    std::string out;
    u.tempSubString(0, i - 2).toUTF8String(out);
    return out;
}

}  // namespace

namespace detail {

std::optional<fs::path> identical_in_destination(const fs::path& dest, const fs::path& source,
                                                 const std::set<fs::path>& placed_this_run) {
    const fs::path folder = dest.parent_path();
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    const fs::path name = dest.filename();
    const std::string base = base_stem(stem_of(name));
    const std::string extension = extension_of(name);

    std::vector<fs::path> candidates{folder / (base + extension)};
    for (unsigned long long n = 2;; ++n) {
        fs::path candidate = folder / (base + " (" + std::to_string(n) + ")" + extension);
        if (!files::entry_exists(candidate)) {
            break;
        }
        candidates.push_back(std::move(candidate));
    }
    for (const auto& candidate : candidates) {
        struct stat cst {};
        if (placed_this_run.count(candidate) != 0 || ::stat(candidate.c_str(), &cst) != 0 ||
            !S_ISREG(cst.st_mode)) {
            continue;
        }
        const auto same = files::same_bytes(source, candidate);
        if (same && *same) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> prune_emptied_dirs(const fs::path& root, const fs::path& keep,
                                         const std::vector<fs::path>& moved_from) {
    std::vector<fs::path> removed;
    const fs::path root_normal = root.lexically_normal();
    const fs::path keep_normal = keep.lexically_normal();
    std::error_code ec;
    const fs::path root_real = resolve_path(root, ec);
    if (ec) {
        return removed;
    }
    const fs::path keep_real = resolve_path(keep, ec);
    if (ec) {
        return removed;
    }
    // Where each candidate really lies, links followed. Built from its parent's answer, one lookup per
    // folder, so a deep tree costs a walk up, not a full resolution of every long path.
    std::map<fs::path, std::optional<fs::path>> real_of;
    std::function<std::optional<fs::path>(const fs::path&)> real = [&](const fs::path& dir) -> std::optional<fs::path> {
        if (dir == root_normal) {
            return root_real;
        }
        if (!path_inside(root_normal, dir)) {
            std::error_code outside_ec;
            fs::path resolved = resolve_path(dir, outside_ec);
            return outside_ec ? std::nullopt : std::optional<fs::path>(std::move(resolved));
        }
        if (const auto known = real_of.find(dir); known != real_of.end()) {
            return known->second;
        }
        std::optional<fs::path> answer;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                std::error_code link_ec;
                fs::path target = resolve_path(dir, link_ec);
                if (!link_ec) {
                    answer = std::move(target);
                }
            } else if (const auto parent = real(dir.parent_path())) {
                answer = *parent / dir.filename();
            }
        }
        real_of.emplace(dir, answer);
        return answer;
    };
    // A folder is a candidate only if a moved document left it, or if a folder removed here was its only
    // content: a folder that was empty before the run, or that the run never touched, is never looked at.
    auto may_remove = [&](const fs::path& dir) {
        const fs::path normal = dir.lexically_normal();
        if (normal == root_normal || !path_inside(root_normal, normal)) {
            return false;
        }
        // The output folder is judged both as written and as resolved, so a relative or linked spelling of
        // it cannot expose it or its sub-folders to removal.
        const std::optional<fs::path> where = real(normal);
        if (!where || path_inside(keep_normal, normal) || path_inside(keep_real, *where)) {
            return false;
        }
        // Nothing inside a hidden folder: those belong to other programs (a repository's objects, say).
        for (const fs::path& part : normal.lexically_relative(root_normal)) {
            if (part.native().starts_with('.')) {
                return false;
            }
        }
        return path_inside(root_real, *where);
    };
    std::vector<fs::path> pending;
    for (const fs::path& source : moved_from) {
        pending.push_back(source.parent_path().lexically_normal());
    }
    // Deepest first, so a parent is looked at after the children that may empty it.
    std::sort(pending.begin(), pending.end(), deeper_first);
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    std::set<fs::path> seen(pending.begin(), pending.end());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const fs::path dir = pending[i];
        if (!may_remove(dir)) {
            continue;
        }
        // rmdir refuses anything that still holds an entry, and anything that is not a folder.
        if (::rmdir(dir.c_str()) != 0) {
            continue;
        }
        removed.push_back(dir);
        const fs::path parent = dir.parent_path();
        if (seen.insert(parent).second) {
            // Keep the list ordered from here on: the parent is shallower than everything still pending
            // at this depth, so it goes after them.
            auto at = std::upper_bound(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end(),
                                       parent, deeper_first);
            pending.insert(at, parent);
        }
    }
    return removed;
}

}  // namespace detail

ExecuteOptions execute_options_for(const AnalysisResult& result) {
    return ExecuteOptions{.write_report = true, .prune_under = result.folder};
}

OrganizeResult execute_plan(const OrganizePlan& plan, const ExecuteOptions& options) {
    OrganizeResult result;
    result.mode = plan.mode;
    const fs::path& base = plan.base_dir;
    assert_safe_destination(base);
    // The output folder is made inside a folder that must still be there: a folder deleted since the
    // analysis is never brought back just to hold copies or a report.
    const fs::path holder = base.parent_path();
    std::error_code holder_ec;
    if (!holder.empty() && !fs::is_directory(holder, holder_ec)) {
        throw MissingFileError("La carpeta ya no existe: " + holder.string());
    }
    const files::Fd lock = lock_output_folder(base, /*create=*/true);
    const bool copy = plan.mode == TransferMode::copy;
    // Written before each step, so that a run killed at any moment can still be undone.
    Journal journal(plan);
    result.journal_path = journal.path();

    // Files this run has put in place. "Already organised" means identical to a file that was there before
    // the run: three identical documents of the same name all arrive, under numbered names.
    std::set<fs::path> placed;
    // Destination folders already rid of an interrupted run's leftovers.
    std::set<fs::path> cleaned;

    // The folder the documents come from, as the user named it (it may be a link; the analysis followed that
    // one). The folders below it are reached from it one by one without following a link, as the analysis
    // walked them.
    const fs::path organised = base.parent_path();
    const files::Fd organised_fd(
        ::open(organised.empty() ? "." : organised.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // What a killed run left half done here is finished or taken back before anything new begins.
    const std::vector<Move> finished = settle_interrupted_transfers(base);
    // Each source's folder is opened once and held: the document is opened, checked and moved by its name in
    // that very folder, so a folder on the way swapped for a link in between cannot redirect any step.
    auto source_folder = [&](const fs::path& source) {
        const std::optional<fs::path> rel = files::relative_below(organised, source.parent_path());
        // A plan whose documents lie elsewhere was made by hand, not by an analysis of the folder holding
        // the output: its folders are opened as named.
        files::Fd folder =
            organised_fd.ok() && rel
                ? files::open_beneath(organised_fd.get(), *rel, O_RDONLY | O_DIRECTORY)
                : files::Fd(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.ok()) {
            const int err = errno;
            if (err == ENOENT) {
                throw MissingFileError("desapareció el origen: " + source.string());
            }
            if (err == ELOOP) {
                throw FileSystemError(
                    "una carpeta en el camino al documento se cambió por un enlace desde el "
                    "análisis; se deja donde está: " +
                    source.string());
            }
            throw FileSystemError("no se pudo abrir la carpeta de " + source.string() + ": " +
                                  os_error_text(err));
        }
        return folder;
    };

    // One document to its free name inside `dest`'s folder; the name it got.
    auto transfer = [&](const Move& move, const fs::path& dest, int from, const OpenedSource& in,
                        const std::optional<std::string>& link_target,
                        const std::optional<Move::Owner>& link_owner) {
        const fs::path folder = dest.parent_path();
        const std::size_t known = result.created_dirs.size();
        // Reached from the output folder without following a link: a group folder that is one would send
        // the documents wherever it leads.
        const files::Fd group = create_folders(lock.get(), base, folder, result.created_dirs);
        for (std::size_t i = known; i < result.created_dirs.size(); ++i) {
            journal.folder_created(result.created_dirs[i]);
        }
        // What an interrupted earlier run was writing here is incomplete by definition: it goes.
        if (cleaned.insert(folder).second) {
            remove_leftover_parts(group.get());
        }
        const fs::path free = detail::unique_destination(dest);
        if (!strictly_inside(base, free)) {
            throw InvalidValueError("destino fuera del área permitida: " + free.string());
        }
        // Named in the journal before they exist, so that whatever a kill leaves of them is found again.
        const TransferTemps temps = fresh_transfer_temps();
        journal.transferring(
            Move{move.source, free, move.group_label, move.source_id, in.print, link_target, link_owner, move.place},
            temps);
        if (const auto& hook = detail::execute_hooks().before_write) {
            hook(free);
        }
        bool owner_kept = true;
        if (copy) {
            owner_kept = copy_exclusive(in, move.source, free, /*durable=*/false, &temps);
        } else {
            const FileIdentity opened = in.identity();
            owner_kept = move_noreplace_at(from, move.source, group.get(), free, &opened, &temps);
        }
        if (!owner_kept) {
            result.owner_not_kept.push_back(free);
        }
        return free;
    };

    const std::size_t total = plan.moves.size();
    for (std::size_t index = 0; index < total; ++index) {
        if (options.watch.stop.stop_requested()) {
            result.stopped = true;
            result.untried = total - index;
            break;
        }
        options.watch.report(index, total);
        const Move& move = plan.moves[index];
        try {
            // A group folder that is a link is refused for what it is, before anything else: nothing is
            // written through it, nor compared with what lies behind it.
            if (const std::optional<fs::path> rel = files::relative_below(base, move.dest.parent_path())) {
                if (!files::open_beneath(lock.get(), *rel, O_RDONLY | O_DIRECTORY).ok() && errno == ELOOP) {
                    throw FileSystemError(linked_folder_text(move.dest.parent_path()));
                }
            }
            if (!strictly_inside(base, move.dest)) {
                throw InvalidValueError("destino fuera del área permitida: " + move.dest.string());
            }
            // A killed run's move of this very document, finished just now: it is where that run put it.
            if (const auto it = std::find_if(finished.begin(), finished.end(),
                                             [&](const Move& m) { return m.source == move.source; });
                it != finished.end()) {
                result.skipped.push_back(Move{move.source, it->dest, move.group_label, move.source_id, it->content, {}, {}, move.place});
                continue;
            }
            const files::Fd from = source_folder(move.source);
            const std::string name = move.source.filename().string();
            const OpenedSource in = open_source(from.get(), move.source, move.source_id);
            // A link moved travels as the content it leads to and is retired: what it said is kept, for an
            // undo to make it again.
            std::optional<std::string> link_target;
            std::optional<Move::Owner> link_owner;
            if (!copy) {
                link_target = files::read_link_at(from.get(), name);
                struct stat link {};
                if (link_target && ::fstatat(from.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
                    link_owner = Move::Owner{link.st_uid, link.st_gid};
                }
            }
            // Compared with the file opened, not with whatever its name leads to now.
            if (auto found = detail::identical_in_destination(move.dest, files::descriptor_path(in.fd.get()),
                                                              placed)) {
                result.skipped.push_back(Move{move.source, *found, move.group_label, move.source_id, in.print, {}, {}, move.place});
                continue;
            }
            fs::path free;
            try {
                free = transfer(move, move.dest, from.get(), in, link_target, link_owner);
            } catch (const NameRefusedError&) {
                // The destination cannot store this name (a FAT or exFAT volume, say): the same document
                // arrives under the nearest name it accepts, and the report says so.
                const fs::path portable = move.dest.parent_path() / portable_file_name(move.dest.filename().string());
                if (portable == move.dest) {
                    throw;
                }
                free = transfer(move, portable, from.get(), in, link_target, link_owner);
                result.renamed.emplace_back(move.dest, free);
            }
            placed.insert(free);
            result.done.push_back(
                Move{move.source, free, move.group_label, move.source_id, in.print, link_target, link_owner, move.place});
        } catch (const std::exception&) {
            result.failed.emplace_back(move, failure_text(std::current_exception()));
        }
    }

    if (!result.stopped) {
        options.watch.report(total, total);
    }
    // Copies are not flushed one by one (a move's are, before its source goes): once for the whole run,
    // so that a crash after "Listo" cannot take back what the run reported as done.
    if (copy && !result.done.empty()) {
        ::syncfs(lock.get());
    }
    // A copy takes nothing away, so it cannot have emptied a folder.
    if (options.prune_under && !copy) {
        std::vector<fs::path> moved_from;
        moved_from.reserve(result.done.size());
        for (const Move& done : result.done) {
            moved_from.push_back(done.source);
        }
        result.pruned_dirs = detail::prune_emptied_dirs(*options.prune_under, base, moved_from);
        for (const fs::path& dir : result.pruned_dirs) {
            try {
                journal.folder_removed(dir);
            } catch (const Error&) {
                // The report, written next, lists the removed folders too.
            }
        }
    }
    if (options.write_report) {
        // Files may already have moved: a report that cannot be written must not hide what was done, and
        // the journal then stays as the record of it.
        try {
            WrittenReport written = write_report(plan, result);
            result.report_path = std::move(written.path);
            result.previous_report = std::move(written.previous);
            journal.retire();
            result.journal_path.reset();
        } catch (const Error& e) {
            result.report_error = e.what();
        }
    }
    return result;
}

}  // namespace tramelo::core
