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

namespace {

using report_format::json;

files::Fd create_journal(const fs::path& base, fs::path& path) {
    const std::string stamp = report_format::local_time_text(std::time(nullptr), report_format::NAME_TIME_FORMAT);
    path = detail::unique_destination(
        base / (std::string(JOURNAL_NAME_PREFIX) + stamp + std::string(JOURNAL_NAME_SUFFIX)));
    // Exclusive: two runs in the same second, or a user's file of that name, are never written over.
    files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.ok()) {
        throw FileSystemError("no se pudo crear el diario " + path.string() + ": " + os_error_text(errno));
    }
    return fd;
}

}  // namespace

Journal::Journal(const OrganizePlan& plan) : _fd(create_journal(plan.base_dir, _path)) {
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
    json first{{"tipo", "inicio"},
               {"generado", report_format::local_time_text(std::time(nullptr), report_format::TIME_FORMAT)},
               {"modo", report_format::mode_word(plan.mode)}};
    report_format::put_path(first, "carpeta_base", plan.base_dir);
    report_format::put_path(first, "carpeta_organizada", plan.base_dir.parent_path());
    _write_line(report_format::dump(first, -1));
}

void Journal::folder_created(const fs::path& folder) {
    json line{{"tipo", "carpeta_creada"}};
    report_format::put_path(line, "ruta", folder);
    _write_line(report_format::dump(line, -1));
}

void Journal::transferring(const Move& move) {
    json entry{{"tipo", "operacion"}};
    entry.update(report_format::done_entry(move));
    _write_line(report_format::dump(entry, -1));
}

void Journal::folder_removed(const fs::path& folder) {
    json line{{"tipo", "carpeta_retirada"}};
    report_format::put_path(line, "ruta", folder);
    _write_line(report_format::dump(line, -1));
}

void Journal::retire() {
    _fd.close_now();
    ::unlink(_path.c_str());
}

void Journal::_write_line(const std::string& line) {
    int err = detail::execute_hooks().journal_write_error;
    if (err == 0) {
        err = files::write_all(_fd.get(), line + "\n");
    }
    if (err != 0) {
        throw FileSystemError("no se pudo anotar la operación en el diario " + _path.string() + ": " +
                              os_error_text(err));
    }
}

}  // namespace tramelo::core
