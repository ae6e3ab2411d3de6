// The JSON record of what an execution did, left in the output folder.
#include "tramelo/core/organising/report.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report_format.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;
namespace keys = report_format::keys;

namespace {

using report_format::json;

// The report of an earlier run says where moved files came from: before the new report takes the name, the
// old one gets a second name of its own, dated by when it was written, so nothing it recorded is lost.
std::optional<fs::path> keep_previous_report(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const std::string stamp = report_format::local_time_text(st.st_mtim.tv_sec, report_format::NAME_TIME_FORMAT);
    const std::string stem = stem_of(target.filename());
    const fs::path dated = detail::unique_destination(target.parent_path() /
                                                      (stem + "-" + stamp + extension_of(target.filename())));
    if (::link(target.c_str(), dated.c_str()) == 0) {
        return dated;
    }
    // Without hard links (FAT, exFAT) the old report is copied to its dated name instead.
    int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
        std::ifstream old(target, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        err = old.bad() ? EIO : files::write_beside_then_link(dated, text, /*durable=*/true);
        if (err == 0) {
            return dated;
        }
    }
    throw FileSystemError("no se pudo conservar el informe anterior " + target.string() + ": " +
                          os_error_text(err));
}

}  // namespace

std::string report_text(const OrganizePlan& plan, const OrganizeResult& result) {
    json j;
    j[keys::GENERATED] = report_format::local_time_text(std::time(nullptr), report_format::TIME_FORMAT);
    j[keys::MODE] = report_format::mode_word(plan.mode);
    report_format::put_path(j, keys::BASE_DIR, plan.base_dir);
    j[keys::DONE_COUNT] = result.done.size();
    j[keys::FAILED_COUNT] = result.failed.size();
    j[keys::SKIPPED_COUNT] = result.skipped.size();
    json done = json::array();
    for (const Move& m : result.done) {
        done.push_back(report_format::done_entry(m));
    }
    json skipped = json::array();
    for (const Move& m : result.skipped) {
        json entry = json::object();
        report_format::put_path(entry, keys::SOURCE, m.source);
        report_format::put_path(entry, keys::ALREADY_THERE, m.dest);
        entry[keys::GROUP] = m.group_label;
        if (const char* place = report_format::place_word(m.place)) {
            entry[keys::PLACE] = place;
        }
        skipped.push_back(std::move(entry));
    }
    json failed = json::array();
    for (const auto& [m, message] : result.failed) {
        json entry = json::object();
        report_format::put_path(entry, keys::SOURCE, m.source);
        report_format::put_path(entry, keys::DEST, m.dest);
        entry[keys::ERROR] = message;
        failed.push_back(std::move(entry));
    }
    j[keys::MOVES] = std::move(done);
    j[keys::SKIPPED] = std::move(skipped);
    report_format::put_path_list(j, keys::PRUNED_DIRS, result.pruned_dirs);
    j[keys::FAILED] = std::move(failed);
    // What an undo needs besides the moves: the folders to take away again, and the names that differ from
    // the plan because the destination refused them.
    report_format::put_path_list(j, keys::CREATED_DIRS, result.created_dirs);
    json renamed = json::array();
    for (const auto& [planned, actual] : result.renamed) {
        json entry = json::object();
        report_format::put_path(entry, keys::PLANNED, planned);
        report_format::put_path(entry, keys::DEST, actual);
        renamed.push_back(std::move(entry));
    }
    j[keys::RENAMED] = std::move(renamed);
    // Copies that belong to whoever ran the organisation rather than to the document's owner.
    report_format::put_path_list(j, keys::OWNER_NOT_KEPT, result.owner_not_kept);
    j[keys::STOPPED] = result.stopped;
    // The folder the output folder lies in, which the organisation took its documents from: the only one
    // an undo puts them back into. Last, so that readers of the earlier layout find it unchanged.
    report_format::put_path(j, keys::ORGANISED_DIR, plan.base_dir.parent_path());
    // The user's decisions, after everything an earlier reader knows. A document left out names the group
    // it was in ("" for one without a group).
    json left_out = json::array();
    for (const LeftOut& item : plan.left_out) {
        json entry = json::object();
        report_format::put_path(entry, keys::PATH, item.path);
        entry[keys::LEFT_OUT_BY] = item.by == LeftOutBy::group ? keys::BY_GROUP : keys::BY_DOCUMENT;
        entry[keys::GROUP] = item.group;
        left_out.push_back(std::move(entry));
    }
    j[keys::LEFT_OUT] = std::move(left_out);
    json taken_out = json::array();
    for (const TakenOut& item : plan.taken_out) {
        json entry = json::object();
        report_format::put_path(entry, keys::PATH, item.path);
        entry[keys::GROUP] = item.group;
        taken_out.push_back(std::move(entry));
    }
    j[keys::TAKEN_OUT] = std::move(taken_out);
    json chosen = json::array();
    for (const ChosenFolder& item : plan.chosen_folders) {
        chosen.push_back(json{{keys::PROPOSED, item.proposed}, {keys::CHOSEN, item.chosen}});
    }
    j[keys::CHOSEN_FOLDERS] = std::move(chosen);
    // How the group folders were laid out, after everything an earlier reader knows; each document's place
    // inside a folder laid out final first is in its own entry.
    j[keys::LAYOUT] = std::string(layout_name(plan.layout));
    std::string text = report_format::dump(j, 2);
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

WrittenReport write_report(const OrganizePlan& plan, const OrganizeResult& result) {
    const std::string text = report_text(plan, result);
    const fs::path& base = plan.base_dir;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
        throw FileSystemError("no se pudo crear la carpeta " + base.string() + ": " + os_error_text(ec));
    }
    const fs::path target = base / std::string(REPORT_FILE_NAME);
    std::optional<fs::path> previous = keep_previous_report(target);
    // Flushed to disk before it takes the name from the previous report: after a crash the report on disk is
    // the old one or the new one, whole.
    if (const int err = files::write_beside_then_rename(target, text, /*durable=*/true); err != 0) {
        throw FileSystemError("no se pudo escribir el informe " + target.string() + ": " +
                              os_error_text(err));
    }
    return {target, std::move(previous)};
}

std::optional<LocalDateTime> last_organised(const std::filesystem::path& output_dir) {
    std::error_code ec;
    const std::filesystem::path report = output_dir / std::string(REPORT_FILE_NAME);
    // Only a report that is a file of its own counts: a link there proves nothing about this folder.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(report, ec))) {
        return std::nullopt;
    }
    const auto written = std::filesystem::last_write_time(report, ec);
    if (ec) {
        return std::nullopt;
    }
    return to_local(written);
}

}  // namespace tramelo::core
