#include "tramelo/core/util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramelo::core::files {

namespace fs = std::filesystem;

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

std::string random_hex() {
    // Seeded once per thread from the system's entropy; the names need to be unlikely, not secret.
    thread_local std::mt19937_64 rng([] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid());
    }());
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(rng()));
    return digits;
}

Fd create_unique(const fs::path& folder, std::string_view prefix, std::string_view suffix, mode_t mode,
                 fs::path& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = folder / (std::string(prefix) + random_hex() + std::string(suffix));
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return Fd(fd);
        }
    }
    errno = EEXIST;
    return Fd(-1);
}

int renameat2_noreplace(const fs::path& source, const fs::path& dest) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
#else
    return ENOSYS;
#endif
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

int link_noreplace(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int err = errno;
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
int write_beside_then(const fs::path& target, std::string_view data, bool durable, NameIt name_it) {
    fs::path temp;
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += '.';
    Fd out = create_unique(target.parent_path(), prefix, ".tmp", 0666, temp);
    if (!out.ok()) {
        return errno;
    }
    int err = write_all(out.get(), data);
    if (err == 0 && durable && ::fsync(out.get()) != 0) {
        err = errno;
    }
    if (const int closed = out.close_now(); err == 0) {
        err = closed;
    }
    if (err == 0) {
        err = name_it(temp);
    }
    if (err != 0) {
        ::unlink(temp.c_str());
    }
    return err;
}

}  // namespace

int write_beside_then_rename(const fs::path& target, std::string_view data, bool durable) {
    return write_beside_then(target, data, durable, [&](const fs::path& temp) {
        return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    });
}

int write_beside_then_link(const fs::path& target, std::string_view data, bool durable) {
    return write_beside_then(target, data, durable,
                             [&](const fs::path& temp) { return link_noreplace(temp, target); });
}

}  // namespace tramelo::core::files
