/*
 * Writes a journal as JSON lines appended to a file created exclusively in the output folder. Both
 * constructors go through create_journal, which stamps the name with the local time and takes a
 * free name from unique_destination. The plan constructor then writes a start line with the mode
 * and the two folders, and for_undo writes an undo-start line. Each note builds an object keyed by
 * its kind and passes through _write_line, which throws FileSystemError when the line cannot be
 * written. retire closes the file and deletes it.
 */
#include "tramelo/core/organising/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report_format.hpp"
#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;
namespace keys = report_format::keys;

namespace {

using report_format::json;

// `path` is filled in for the constructors' `_path`; this is sound only because `_path` is
// declared before `_fd` and so exists before `_fd` is initialised.
files::Fd create_journal(const fs::path& base, std::string_view prefix, fs::path& path) {
    const std::string stamp = report_format::local_time_text(std::time(nullptr), report_format::NAME_TIME_FORMAT);
    path =
        detail::unique_destination(base / (std::string(prefix) + stamp + std::string(JOURNAL_NAME_SUFFIX)));
    // Exclusive: two runs in the same second, or a user's file of that name, are never written over.
    files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.ok()) {
        throw FileSystemError("no se pudo crear el diario " + path.string() + ": " + os_error_text(errno));
    }
    return fd;
}

// The hidden names a transfer may leave, beside the entry's other keys.
void put_temps(json& entry, const TransferTemps& temps) {
    entry[keys::PART] = temps.part;
    entry[keys::ASIDE] = temps.aside;
}

}  // namespace

Journal::Journal(const fs::path& base_dir, std::string_view prefix)
    : _fd(create_journal(base_dir, prefix, _path)) {}

Journal Journal::for_undo(const fs::path& base_dir) {
    Journal journal(base_dir, UNDO_JOURNAL_NAME_PREFIX);
    // If the undo-start line cannot be written, retire closes and deletes the new file before the
    // error goes on, so no empty undo journal stays.
    try {
        journal._write_line(report_format::dump(json{{keys::KIND, keys::KIND_UNDO_START}}, -1));
    } catch (...) {
        journal.retire();
        throw;
    }
    return journal;
}

Journal::Journal(const OrganizePlan& plan) : _fd(create_journal(plan.base_dir, JOURNAL_NAME_PREFIX, _path)) {
    try {
        _write_first_line(plan);
    } catch (...) {
        // A journal without even its first line records nothing (a full disk, say): it does not stay.
        _fd.close_now();
        ::unlink(_path.c_str());
        throw;
    }
}

void Journal::_write_first_line(const OrganizePlan& plan) {
    json first{{keys::KIND, keys::KIND_START},
               {keys::GENERATED, report_format::local_time_text(std::time(nullptr), report_format::TIME_FORMAT)},
               {keys::MODE, report_format::mode_word(plan.mode)}};
    report_format::put_path(first, keys::BASE_DIR, plan.base_dir);
    // The organised folder is recorded as the parent of the plan's base folder.
    report_format::put_path(first, keys::ORGANISED_DIR, plan.base_dir.parent_path());
    _write_line(report_format::dump(first, -1));
}

void Journal::folder_created(const fs::path& folder) {
    json line{{keys::KIND, keys::KIND_FOLDER_CREATED}};
    report_format::put_path(line, keys::PATH, folder);
    _write_line(report_format::dump(line, -1));
}

void Journal::transferring(const Move& move, const TransferTemps& temps) {
    json entry{{keys::KIND, keys::KIND_TRANSFER}};
    // The move's report entry is merged into the object that already holds the kind, so one line
    // carries both.
    entry.update(report_format::done_entry(move));
    put_temps(entry, temps);
    _write_line(report_format::dump(entry, -1));
}

void Journal::putting_back(const Move& move, const TransferTemps& temps) {
    json entry{{keys::KIND, keys::KIND_PUT_BACK}};
    entry.update(report_format::done_entry(move));
    put_temps(entry, temps);
    _write_line(report_format::dump(entry, -1));
}

void Journal::folder_removed(const fs::path& folder) {
    json line{{keys::KIND, keys::KIND_FOLDER_REMOVED}};
    report_format::put_path(line, keys::PATH, folder);
    _write_line(report_format::dump(line, -1));
}

// The descriptor is closed before the name is unlinked.
void Journal::retire() {
    _fd.close_now();
    ::unlink(_path.c_str());
}

void Journal::_write_line(const std::string& line) {
    // A nonzero error from execute_hooks is used as it is and nothing is written; otherwise the
    // error comes from write_all, zero on success.
    int err = detail::execute_hooks().journal_write_error;
    if (err == 0) {
        // The newline is joined to the text before the single write, so each line goes out in one
        // call.
        err = files::write_all(_fd.get(), line + "\n");
    }
    if (err != 0) {
        throw FileSystemError("no se pudo anotar la operación en el diario " + _path.string() + ": " +
                              os_error_text(err));
    }
}

}  // namespace tramelo::core
