// Carrying a plan out on disk without ever replacing, deleting or changing an existing file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/organize.hpp"
#include "tramelo/core/paths.hpp"
#include "tramelo/core/safety.hpp"
#include "tramelo/core/util/files.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramelo::core {

namespace fs = std::filesystem;

namespace detail {
ExecuteHooks& execute_hooks() {
    static ExecuteHooks hooks;
    return hooks;
}
}  // namespace detail

namespace {

constexpr std::size_t BLOCK = 256 * 1024;

std::string os_error(int err) {
    return std::strerror(err);
}

using files::Fd;

// Reads until `size` bytes or the end of the file; returns the count, or -1 with errno set.
ssize_t read_full(int fd, char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// 0 on success, else the errno of the failed write.
int write_all(int fd, const char* buf, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, buf, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        buf += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Whether two files hold the same bytes: sizes first, then both read side by side in blocks, so neither
// file is ever held whole in memory. Absent when either cannot be read.
std::optional<bool> same_bytes(const fs::path& a, const fs::path& b) {
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa.ok()) {
        return std::nullopt;
    }
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fb.ok()) {
        return std::nullopt;
    }
    struct stat sa {};
    struct stat sb {};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode)) {
        return std::nullopt;
    }
    if (sa.st_size != sb.st_size) {
        return false;
    }
    std::vector<char> ba(BLOCK);
    std::vector<char> bb(BLOCK);
    for (;;) {
        const ssize_t na = read_full(fa.get(), ba.data(), BLOCK);
        const ssize_t nb = read_full(fb.get(), bb.data(), BLOCK);
        if (na < 0 || nb < 0) {
            return std::nullopt;
        }
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

[[noreturn]] void fail_taken(const fs::path& dest) {
    throw FileSystemError("ya existe un archivo en el destino y no se reemplaza: " + dest.string());
}

[[noreturn]] void fail_copy(const fs::path& source, const fs::path& dest, int err) {
    throw FileSystemError("no se pudo copiar " + source.string() + " a " + dest.string() + ": " +
                          os_error(err));
}

// Copies `source` (following a symbolic link) to `dest`, which must not exist: the destination is created
// exclusively, so a file that appeared there meanwhile is never replaced. Permission bits and access and
// modification times travel with the content. On failure the partial copy, which is ours alone, is
// removed; the source is only ever read.
void copy_exclusive(const fs::path& source, const fs::path& dest, bool durable) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) {
        const int err = errno;
        if (err == ENOENT) {
            throw MissingFileError("desapareció el origen: " + source.string());
        }
        fail_copy(source, dest, err);
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        fail_copy(source, dest, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError("el origen no es un archivo normal: " + source.string());
    }
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out.ok()) {
        const int err = errno;
        if (err == EEXIST) {
            fail_taken(dest);
        }
        fail_copy(source, dest, err);
    }

    auto abandon = [&](int err) {
        out.close_now();
        ::unlink(dest.c_str());
        fail_copy(source, dest, err);
    };

    const int injected = detail::execute_hooks().copy_error_after_first_block;
    std::vector<char> buf(BLOCK);
    bool first_block = true;
    for (;;) {
        const ssize_t n = read_full(in.get(), buf.data(), BLOCK);
        if (n < 0) {
            abandon(errno);
        }
        if (n == 0) {
            break;
        }
        if (const int err = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)); err != 0) {
            abandon(err);
        }
        if (first_block && injected != 0) {
            abandon(injected);
        }
        first_block = false;
    }
    // Set-user and set-group bits are not carried over: a copy made by a privileged user must not become
    // a program that runs with that user's rights.
    const mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    if (::fchmod(out.get(), mode) != 0 && errno != EPERM && errno != EOPNOTSUPP) {
        // Some file systems (FAT) cannot store permission bits at all; the content still counts.
        abandon(errno);
    }
    // The times last, because writing moves the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) {
        abandon(errno);
    }
    if (durable && ::fsync(out.get()) != 0) {
        abandon(errno);
    }
    if (const int err = out.close_now(); err != 0) {
        ::unlink(dest.c_str());
        fail_copy(source, dest, err);
    }
}

// A move across file systems, or where nothing better is possible: copy to disk, check every byte, and
// only then remove the source. If the source cannot be removed the copy is taken back, so the document is
// never in two places and never in none.
void move_by_copy(const fs::path& source, const fs::path& dest) {
    copy_exclusive(source, dest, /*durable=*/true);
    const auto same = same_bytes(source, dest);
    if (!same || !*same) {
        ::unlink(dest.c_str());
        throw FileSystemError("la copia de " + source.string() + " en " + dest.string() +
                              " no coincide con el origen; el origen se conserva");
    }
    if (::unlink(source.c_str()) != 0) {
        const int err = errno;
        ::unlink(dest.c_str());
        throw FileSystemError("no se pudo retirar el origen " + source.string() +
                              " tras copiarlo: " + os_error(err));
    }
}

int rename_noreplace(const fs::path& source, const fs::path& dest) {
    const auto& hooks = detail::execute_hooks();
    if (hooks.cross_device) {
        return EXDEV;
    }
    if (hooks.rename_unsupported) {
        return EINVAL;
    }
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
#else
    return ENOSYS;
#endif
}

// Moves `source` to `dest` without ever replacing a file at `dest`.
void move_noreplace(const fs::path& source, const fs::path& dest) {
    struct stat lst {};
    if (::lstat(source.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // A renamed link that points by a relative path would dangle in its new folder; the document it
        // stands for travels as content instead, and the link is retired once the copy is verified.
        move_by_copy(source, dest);
        return;
    }
    const int err = rename_noreplace(source, dest);
    if (err == 0) {
        return;
    }
    if (err == EEXIST) {
        fail_taken(dest);
    }
    if (err == ENOENT && ::lstat(source.c_str(), &lst) != 0 && errno == ENOENT) {
        throw MissingFileError("desapareció el origen: " + source.string());
    }
    if (err == EXDEV) {
        move_by_copy(source, dest);
        return;
    }
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        throw FileSystemError("no se pudo mover " + source.string() + " a " + dest.string() + ": " +
                              os_error(err));
    }
    // The file system has no no-replace rename: a hard link is just as exclusive (it fails on an existing
    // name), and removing the old name afterwards completes the move.
    if (::link(source.c_str(), dest.c_str()) == 0) {
        if (::unlink(source.c_str()) != 0) {
            const int uerr = errno;
            ::unlink(dest.c_str());
            throw FileSystemError("no se pudo retirar el origen " + source.string() + ": " + os_error(uerr));
        }
        return;
    }
    const int lerr = errno;
    if (lerr == EEXIST) {
        fail_taken(dest);
    }
    if (lerr == EXDEV || lerr == EPERM || lerr == EOPNOTSUPP || lerr == EMLINK) {
        move_by_copy(source, dest);
        return;
    }
    throw FileSystemError("no se pudo mover " + source.string() + " a " + dest.string() + ": " +
                          os_error(lerr));
}

// Inside the base folder once both are resolved, and not the base folder itself: a file may not take the
// place of the folder that holds everything.
bool strictly_inside(const fs::path& base, const fs::path& p) {
    // Each inside the other only when both resolve to the same folder.
    return is_within(base, p) && !is_within(p, base);
}

bool exists_any(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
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

std::optional<fs::path> identical_in_destination(const fs::path& dest, const fs::path& source) {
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
        if (!exists_any(candidate)) {
            break;
        }
        candidates.push_back(std::move(candidate));
    }
    for (const auto& candidate : candidates) {
        struct stat cst {};
        if (::stat(candidate.c_str(), &cst) != 0 || !S_ISREG(cst.st_mode)) {
            continue;
        }
        const auto same = same_bytes(source, candidate);
        if (same && *same) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> prune_empty_dirs(const fs::path& root, const fs::path& keep) {
    std::vector<fs::path> removed;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return removed;
    }

    // Every folder below root, parents before children, siblings by name; links are not entered.
    std::vector<fs::path> found;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path dir = pending.back();
        pending.pop_back();
        std::vector<fs::path> children;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (fs::is_directory(it->symlink_status(sec)) && !sec) {
                children.push_back(it->path());
            }
        }
        std::sort(children.begin(), children.end(), path_less);
        if (dir != root) {
            found.push_back(dir);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    std::stable_sort(found.begin(), found.end(),
                     [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });

    const fs::path keep_normal = keep.lexically_normal();
    for (const auto& dir : found) {
        // The output folder is judged both as written and as resolved, so a relative or linked spelling
        // of it cannot expose it or its sub-folders to removal.
        if (path_inside(keep_normal, dir.lexically_normal()) || is_within(keep, dir)) {
            continue;
        }
        if (!is_within(root, dir)) {
            continue;
        }
        // rmdir refuses anything that still holds an entry, and anything that is not a folder.
        if (::rmdir(dir.c_str()) == 0) {
            removed.push_back(dir);
        }
    }
    return removed;
}

}  // namespace detail

OrganizeResult execute_plan(const OrganizePlan& plan, bool write_report,
                            const std::optional<fs::path>& prune_empty_under) {
    OrganizeResult result;
    const fs::path& base = plan.base_dir;
    assert_safe_destination(base);
    const bool copy = plan.mode == "copy";
    if (!copy && plan.mode != "move") {
        throw InvalidValueError("mode must be 'copy' or 'move'");
    }

    for (const Move& move : plan.moves) {
        try {
            if (!strictly_inside(base, move.dest)) {
                throw InvalidValueError("destino fuera del área permitida: " + move.dest.string());
            }
            struct stat st {};
            if (::stat(move.source.c_str(), &st) != 0) {
                const int err = errno;
                if (err == ENOENT || err == ENOTDIR) {
                    throw MissingFileError("desapareció el origen: " + move.source.string());
                }
                throw FileSystemError("no se pudo examinar el origen " + move.source.string() + ": " +
                                      os_error(err));
            }
            if (!S_ISREG(st.st_mode)) {
                throw FileSystemError("el origen no es un archivo normal: " + move.source.string());
            }
            if (auto found = detail::identical_in_destination(move.dest, move.source)) {
                result.skipped.push_back(Move{move.source, *found, move.group_label});
                continue;
            }
            const fs::path folder = move.dest.parent_path();
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) {
                throw FileSystemError("no se pudo crear la carpeta " + folder.string() + ": " + ec.message());
            }
            const fs::path free = detail::unique_destination(move.dest);
            if (!strictly_inside(base, free)) {
                throw InvalidValueError("destino fuera del área permitida: " + free.string());
            }
            if (const auto& hook = detail::execute_hooks().before_write) {
                hook(free);
            }
            if (copy) {
                copy_exclusive(move.source, free, /*durable=*/false);
            } else {
                move_noreplace(move.source, free);
            }
            result.done.push_back(Move{move.source, free, move.group_label});
        } catch (const Error& e) {
            result.failed.emplace_back(move, e.what());
        } catch (const std::exception& e) {
            result.failed.emplace_back(move, std::string("error inesperado: ") + e.what());
        }
    }

    if (prune_empty_under && !copy) {
        result.pruned_dirs = detail::prune_empty_dirs(*prune_empty_under, base);
    }
    if (write_report) {
        result.report_path = detail::write_report(plan, result);
    }
    return result;
}

}  // namespace tramelo::core
