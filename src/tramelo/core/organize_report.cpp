// The JSON record of what an execution did, left in the output folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/organize.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

using ordered_json = nlohmann::ordered_json;

std::string path_text(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Formats the current local time to the second as "YYYY-MM-DDTHH:MM:SS", with no zone offset;
// localtime_r is the POSIX reentrant form, so it shares no static buffer with other threads.
std::string local_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Builds the report as ordered_json, so keys are written in insertion order: the stamp, mode, base
// folder and three counts come first, then the four lists. Done and failed entries carry source
// and destination, skipped ones name the file that was already there, and each failure adds its
// message.
std::string report_text(const OrganizePlan& plan, const OrganizeResult& result) {
    ordered_json j;
    j["generado"] = local_now_text();
    j["modo"] = plan.mode;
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
    // On Windows each "\n" becomes "\r\n"; the reserve allows for about one line break per sixteen
    // characters, so most reports need no reallocation.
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

// Throws the error for the final report path, even when the failing step was on the temporary
// file, with the system's text for err.
[[noreturn]] void fail_write(const fs::path& target, int err) {
    throw FileSystemError("no se pudo escribir el informe " + target.string() + ": " + std::strerror(err));
}

}  // namespace

namespace detail {

// Serialises before touching the disk, so a formatting error throws before any folder is created.
// Creates the base folder, writes a temporary file beside the report, syncs it and renames it over
// the report name, returning that path. Any failure throws FileSystemError and removes the
// temporary file.
fs::path write_report(const OrganizePlan& plan, const OrganizeResult& result) {
    const std::string text = report_text(plan, result);
    const fs::path& base = plan.base_dir;
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
        throw FileSystemError("no se pudo crear la carpeta " + base.string() + ": " + ec.message());
    }
    const fs::path target = base / std::string(REPORT_FILE_NAME);

    // The text goes to a fresh file of our own beside the report and is renamed over it only when
    // complete, so an interruption never leaves half a report.
    std::random_device rd;
    // Two random_device draws mixed with the process id give separate processes writing to the
    // same folder different name sequences.
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<std::uint64_t>(::getpid()));
    fs::path temp;
    int fd = -1;
    // O_EXCL makes open fail with EEXIST when the name is taken, so a colliding name is retried
    // with the next random suffix, up to 100 times; any other error stops at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(rng()));
        temp = base / ("." + std::string(REPORT_FILE_NAME) + suffix + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            fail_write(target, errno);
        }
    }
    if (fd < 0) {
        fail_write(target, EEXIST);
    }
    // Closes the descriptor only while it is still open, removes the temporary file and throws. fd
    // is set to -1 right after close so a later abandon cannot close it twice.
    auto abandon = [&](int err) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temp.c_str());
        fail_write(target, err);
    };
    const char* p = text.data();
    std::size_t left = text.size();
    // write may store fewer bytes than asked, so the loop advances by what was written; a call
    // interrupted by a signal (EINTR) is simply retried.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushed to disk before the rename, so the report name never points at a file whose contents
    // are not yet stored.
    if (::fsync(fd) != 0) {
        abandon(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        abandon(errno);
    }
    // On POSIX, rename replaces an existing report in a single step within the same file system,
    // so readers see either the old report or the new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        abandon(errno);
    }
    return target;
}

}  // namespace detail

}  // namespace tramelo::core
