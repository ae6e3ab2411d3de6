// The JSON record of what an execution did, left in the output folder.
#include "tramelo/core/report.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/layout.hpp"
#include "tramelo/core/paths.hpp"
#include "tramelo/core/plan.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

using ordered_json = nlohmann::ordered_json;

std::string path_text(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string local_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// The report of an earlier run says where moved files came from: before the new report takes the name, the
// old one gets a second name of its own, dated by when it was written, so nothing it recorded is lost.
void keep_previous_report(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    std::tm tm{};
    const std::time_t written = st.st_mtim.tv_sec;
    localtime_r(&written, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    const std::string stem = stem_of(target.filename());
    const fs::path dated = detail::unique_destination(target.parent_path() /
                                                      (stem + "-" + stamp + extension_of(target.filename())));
    if (::link(target.c_str(), dated.c_str()) == 0) {
        return;
    }
    // Without hard links (FAT, exFAT) the old report is copied to its dated name instead.
    int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
        std::ifstream old(target, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        err = old.bad() ? EIO : files::write_beside_then_rename(dated, text, /*durable=*/true);
        if (err == 0) {
            return;
        }
    }
    throw FileSystemError("no se pudo conservar el informe anterior " + target.string() + ": " +
                          os_error_text(err));
}

}  // namespace

std::string report_text(const OrganizePlan& plan, const OrganizeResult& result) {
    ordered_json j;
    j["generado"] = local_now_text();
    // The report keeps the words earlier reports used, so tools that read them keep working.
    j["modo"] = plan.mode == TransferMode::copy ? "copy" : "move";
    j["carpeta_base"] = path_text(plan.base_dir);
    j["operaciones_ok"] = result.done.size();
    j["operaciones_fallidas"] = result.failed.size();
    j["omitidas_ya_organizadas"] = result.skipped.size();
    ordered_json done = ordered_json::array();
    for (const Move& m : result.done) {
        done.push_back(ordered_json{
            {"origen", path_text(m.source)}, {"destino", path_text(m.dest)}, {"grupo", m.group_label}});
    }
    ordered_json skipped = ordered_json::array();
    for (const Move& m : result.skipped) {
        skipped.push_back(ordered_json{
            {"origen", path_text(m.source)}, {"ya_existia", path_text(m.dest)}, {"grupo", m.group_label}});
    }
    ordered_json pruned = ordered_json::array();
    for (const fs::path& p : result.pruned_dirs) {
        pruned.push_back(path_text(p));
    }
    ordered_json failed = ordered_json::array();
    for (const auto& [m, message] : result.failed) {
        failed.push_back(ordered_json{
            {"origen", path_text(m.source)}, {"destino", path_text(m.dest)}, {"error", message}});
    }
    j["movimientos"] = std::move(done);
    j["omitidos"] = std::move(skipped);
    j["carpetas_vacias_retiradas"] = std::move(pruned);
    j["fallidos"] = std::move(failed);
    // A file name that is not valid UTF-8 is written with replacement characters rather than losing the
    // whole report.
    std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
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

fs::path write_report(const OrganizePlan& plan, const OrganizeResult& result) {
    const std::string text = report_text(plan, result);
    const fs::path& base = plan.base_dir;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
        throw FileSystemError("no se pudo crear la carpeta " + base.string() + ": " + os_error_text(ec));
    }
    const fs::path target = base / std::string(REPORT_FILE_NAME);
    keep_previous_report(target);
    // Flushed to disk before it takes the name from the previous report: after a crash the report on disk is
    // the old one or the new one, whole.
    if (const int err = files::write_beside_then_rename(target, text, /*durable=*/true); err != 0) {
        throw FileSystemError("no se pudo escribir el informe " + target.string() + ": " +
                              os_error_text(err));
    }
    return target;
}

}  // namespace tramelo::core
