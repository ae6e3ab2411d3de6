/*
 * Wraps POSIX calls into the file helpers the rest of the program builds on: loops that retry
 * EINTR and short transfers, exclusive creation under random names, no-replace renames and links,
 * and opening paths below a folder without following links. write_beside_then chains several of
 * them: create_unique makes the hidden temporary, write_all fills it, Fd::close_now surfaces late
 * errors, and a naming step (rename or link_noreplace) publishes it, unlinking the temporary on
 * any failure. Errors come back as a returned errno, an empty optional or a closed Fd with errno
 * set, not as exceptions.
 */
#include "tramelo/core/util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef RENAME_NOREPLACE
// The flag value renameat2_noreplace_at passes to the raw syscall when the system headers do not
// define it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramelo::core::files {

namespace fs = std::filesystem;

// A short read is followed by another, so fewer than size bytes come back only when a read returns
// 0 at end of file.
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

// A partial write advances p and retries with the rest; any error other than EINTR is returned at
// once, with an unknown part already written.
int write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<bool> same_bytes(const fs::path& a, const fs::path& b) {
    constexpr std::size_t BLOCK = 256 * 1024;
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
    // Non-regular files give no answer; for regular files, equal st_size is required before any
    // byte is read.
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
        // read_full fills whole blocks except at the end, so equal files give equal counts at
        // every step; different counts mean one file's size changed after the fstat.
        const ssize_t na = read_full(fa.get(), ba.data(), BLOCK);
        const ssize_t nb = read_full(fb.get(), bb.data(), BLOCK);
        if (na < 0 || nb < 0) {
            return std::nullopt;
        }
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
            return false;
        }
        // Reached only when both reads returned 0 at the same step and every earlier block
        // matched.
        if (na == 0) {
            return true;
        }
    }
}

fs::path descriptor_path(int fd) {
    return fs::path("/proc/self/fd") / std::to_string(fd);
}

std::string random_hex() {
    // Seeded once per thread from the system's entropy; the names need to be unlikely, not secret.
    thread_local std::mt19937_64 rng([] {
        std::random_device rd;
        // Two 32-bit draws fill the 64-bit seed, and the process id is mixed in as well.
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid());
    }());
    char digits[17];
    // %016llx pads with zeros, so every name part is exactly 16 digits; the 17-byte buffer leaves
    // room for the terminator.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(rng()));
    return digits;
}

Fd create_unique(const fs::path& folder, std::string_view prefix, std::string_view suffix, mode_t mode,
                 fs::path& created) {
    // O_EXCL makes a taken name fail with EEXIST; only that error retries with a new name, any
    // other is returned at once with open's errno, and after 100 collisions the call gives up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = folder / (std::string(prefix) + random_hex() + std::string(suffix));
        const int fd = ::open(created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return Fd(fd);
        }
    }
    errno = EEXIST;
    return Fd(-1);
}

int renameat2_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
#else
    return ENOSYS;
#endif
}

int renameat2_noreplace(const fs::path& source, const fs::path& dest) {
    return renameat2_noreplace_at(AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str());
}

// Matches base's components against the front of p, one whole component at a time: base /a/b with
// p /a/b/./c gives "c", while p /a/bc fails at its third component.
std::optional<fs::path> relative_below(const fs::path& base, const fs::path& p) {
    auto q = p.begin();
    for (const fs::path& part : base) {
        // A trailing separator in `base` names the same folder.
        if (part.empty()) {
            continue;
        }
        if (q == p.end() || *q != part) {
            return std::nullopt;
        }
        ++q;
    }
    fs::path rel;
    for (; q != p.end(); ++q) {
        // A ".." after base is refused rather than resolved; "." and empty components are dropped.
        if (*q == "..") {
            return std::nullopt;
        }
        if (!q->empty() && *q != ".") {
            rel /= *q;
        }
    }
    return rel;
}

namespace {

// Opens one component `name` in the folder `at` without following it; a link fails with ELOOP whatever
// the kind of open asked (O_DIRECTORY alone would say ENOTDIR, O_PATH would open the link itself).
int open_component(int at, const char* name, int flags) {
    // errno is saved at once because the fstatat below may overwrite it.
    const int fd = ::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    struct stat st {};
    if (fd < 0) {
        // A failed open becomes ELOOP only when the entry really is a symbolic link; every other
        // errno passes through unchanged.
        if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        } else {
            errno = err;
        }
        return -1;
    }
    // With O_PATH and O_NOFOLLOW, openat succeeds on a link and opens the link itself, so that
    // case is caught here and the descriptor closed.
    if ((flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

}  // namespace

Fd open_beneath(int dir_fd, const fs::path& rel, int flags) {
    std::vector<std::string> parts;
    for (const fs::path& part : rel) {
        const std::string name = part.string();
        if (name.empty() || name == ".") {
            continue;
        }
        // An absolute rel yields "/" as its first component, which the '/' test catches, so
        // absolute paths and ".." both end with EXDEV.
        if (name == ".." || name.find('/') != std::string::npos) {
            errno = EXDEV;
            return Fd(-1);
        }
        parts.push_back(name);
    }
    if (parts.empty()) {
        // An empty or all-"." rel reopens dir_fd itself with the caller's flags.
        return Fd(::openat(dir_fd, ".", flags | O_CLOEXEC));
    }
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    {
        std::string joined;
        for (const std::string& name : parts) {
            joined += joined.empty() ? "" : "/";
            joined += name;
        }
        struct open_how how {};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, dir_fd, joined.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return Fd(static_cast<int>(fd));
        }
        // Older kernels lack the call, and some sandboxes forbid it: the walk below does the same. A last
        // component that is a link opened as a folder says ENOTDIR; the walk tells it apart as ELOOP.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != ENOTDIR) {
            return Fd(-1);
        }
    }
#endif
    // Intermediate folders are opened O_PATH | O_DIRECTORY, enough to serve as the next openat
    // base; only the last component gets the caller's flags.
    int at = dir_fd;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int fd = open_component(at, parts[i].c_str(), last ? flags : O_PATH | O_DIRECTORY);
        const int err = errno;
        // dir_fd belongs to the caller and is never closed; each folder the walk opened is closed
        // once the next is open, so at most two are held.
        if (at != dir_fd) {
            ::close(at);
        }
        if (fd < 0) {
            errno = err;
            return Fd(-1);
        }
        at = fd;
    }
    return Fd(at);
}

std::optional<std::string> read_link_at(int dir_fd, const fs::path& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    // The size the system gives may be 0 (some file systems) or stale: grow until the text fits.
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
        if (n < 0) {
            return std::nullopt;
        }
        // readlinkat truncates silently and adds no terminator, so a result that fills the buffer
        // may be cut short: the buffer doubles and the read repeats.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

int link_noreplace(const fs::path& from, const fs::path& to) {
    // link fails with EEXIST when to already exists, which is what keeps the no-replace rule;
    // after success the temporary name is dropped, leaving to as the file's only name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int err = errno;
    // Only errors meaning the file system lacks or refuses hard links fall back to the rename;
    // EEXIST and all others are returned as they are.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) {
        return err;
    }
    // A file system without hard links (FAT, exFAT) still has the no-replace rename.
    return renameat2_noreplace(from, to);
}

namespace {

// Writes `data` to a fresh hidden file of our own beside `target`, flushed when `durable`, and gives it the
// name with `name_it`; 0, or the errno of the step that failed, the hidden file then removed.
template <typename NameIt>
int write_beside_then(const fs::path& target, std::string_view data, bool durable, mode_t mode, NameIt name_it) {
    fs::path temp;
    // The temporary is ".{target name}{16 hex digits}.tmp" in target's own folder.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += '.';
    Fd out = create_unique(target.parent_path(), prefix, ".tmp", mode, temp);
    if (!out.ok()) {
        return errno;
    }
    int err = write_all(out.get(), data);
    if (err == 0 && durable && ::fsync(out.get()) != 0) {
        err = errno;
    }
    // Closing always happens, but its error counts only when no earlier step failed, so the first
    // failure is the one reported.
    if (const int closed = out.close_now(); err == 0) {
        err = closed;
    }
    if (err == 0) {
        err = name_it(temp);
    }
    // Also covers a failed naming step; after success, rename or link_noreplace has already taken
    // the temporary name away.
    if (err != 0) {
        ::unlink(temp.c_str());
    }
    return err;
}

}  // namespace

int write_beside_then_rename(const fs::path& target, std::string_view data, bool durable, mode_t mode) {
    return write_beside_then(target, data, durable, mode, [&](const fs::path& temp) {
        return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    });
}

int write_beside_then_link(const fs::path& target, std::string_view data, bool durable) {
    return write_beside_then(target, data, durable, 0666,
                             [&](const fs::path& temp) { return link_noreplace(temp, target); });
}

}  // namespace tramelo::core::files
