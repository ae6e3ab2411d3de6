#include "tramelo/core/organising/transfer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace detail {
ExecuteHooks& execute_hooks() {
    static ExecuteHooks hooks;
    return hooks;
}
}  // namespace detail

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                        st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

namespace {

constexpr std::size_t BLOCK = 256 * 1024;

// What a test's pretend FAT volume says of a name it cannot store; 0 when the name is fine.
int refused_by_hook(const fs::path& dest) {
    const std::string& refused = detail::execute_hooks().refused_name_characters;
    if (!refused.empty() && dest.filename().string().find_first_of(refused) != std::string::npos) {
        return EINVAL;
    }
    return 0;
}

// Whether an error on taking the name `dest` means the file system will not store that name: FAT and
// exFAT answer EINVAL, and some of their drivers ENOENT although the folder is there.
bool is_name_refusal(int err, const fs::path& dest) {
    if (err == EINVAL || err == EILSEQ) {
        return true;
    }
    struct stat st {};
    return err == ENOENT && ::stat(dest.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void fail_name_refused(const fs::path& dest) {
    throw NameRefusedError("el sistema de archivos del destino no admite el nombre " + dest.filename().string());
}

using files::Fd;

[[noreturn]] void fail_taken(const fs::path& dest) {
    throw FileSystemError("ya existe un archivo en el destino y no se reemplaza: " + dest.string());
}

[[noreturn]] void fail_copy(const fs::path& source, const fs::path& dest, int err) {
    throw FileSystemError("no se pudo copiar " + source.string() + " a " + dest.string() + ": " +
                          os_error_text(err));
}

// A fresh hidden name of our own beside `dest`, created exclusively: the copy is written there and gets its
// real name only once complete, so an interrupted run never leaves half a document under a normal name.
// With `name`, the one a journal already named, and no other: a name taken (by nothing of ours, since names
// are random) fails the copy rather than leave a part the journal cannot name.
Fd create_part_beside(const fs::path& dest, const std::string* name, fs::path& part) {
    if (name == nullptr) {
        return files::create_unique(dest.parent_path(), detail::PART_PREFIX, detail::PART_SUFFIX,
                                    S_IRUSR | S_IWUSR, part);
    }
    part = dest.parent_path() / *name;
    return Fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
}

// Gives the finished part its real name without ever replacing a file there: a hard link (refused when the
// name is taken), else the no-replace rename; 0 or the errno. The part's own name is gone afterwards.
int publish_part(const fs::path& part, const fs::path& dest) {
    if (const int refused = refused_by_hook(dest); refused != 0) {
        return refused;
    }
    return files::link_noreplace(part, dest);
}

void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) {
        ::fsync(dir.get());
    }
}

}  // namespace

files::Fd lock_output_folder(const fs::path& base, bool create) {
    if (create && ::mkdir(base.c_str(), 0777) != 0 && errno != EEXIST) {
        throw FileSystemError("no se pudo crear la carpeta " + base.string() + ": " + os_error_text(errno));
    }
    // The folder itself, never what a link in its place leads to: everything below is reached from here.
    files::Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int err = errno;
    if (!folder.ok() && (err == ELOOP || err == ENOTDIR)) {
        assert_output_folder_not_a_link(base);
    }
    if (!folder.ok() && !create && (err == ENOENT || err == ENOTDIR)) {
        throw MissingFileError("La carpeta ya no existe: " + base.string());
    }
    if (!folder.ok()) {
        throw FileSystemError(std::string("no se pudo abrir la carpeta ")
                                  .append(base.string())
                                  .append(": ")
                                  .append(os_error_text(err)));
    }
    const int wait_ms = detail::execute_hooks().lock_wait_ms;
    for (int waited = 0;; waited += 100) {
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
            return folder;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: nothing to coordinate with, so the run goes on.
            return folder;
        }
        if (waited >= wait_ms) {
            throw FileSystemError(
                "Otra operación está en curso en esta carpeta; inténtalo de nuevo cuando termine.");
        }
        ::usleep(100 * 1000);
    }
}

std::string linked_folder_text(const fs::path& folder) {
    return std::string("la carpeta ")
        .append(folder.string())
        .append(" es un enlace simbólico; no se escribe nada a través de ella");
}

files::Fd create_folders(int base_fd, const fs::path& base, const fs::path& folder,
                         std::vector<fs::path>& created) {
    const std::optional<fs::path> rel = files::relative_below(base, folder);
    if (!rel) {
        throw InvalidValueError(std::string("destino fuera del área permitida: ").append(folder.string()));
    }
    files::Fd at(::fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
    if (!at.ok()) {
        throw FileSystemError(std::string("no se pudo abrir la carpeta ")
                                  .append(base.string())
                                  .append(": ")
                                  .append(os_error_text(errno)));
    }
    fs::path reached = base;
    for (const fs::path& part : *rel) {
        reached /= part;
        files::Fd next = files::open_beneath(at.get(), part, O_RDONLY | O_DIRECTORY);
        if (!next.ok() && errno == ENOENT) {
            int err = refused_by_hook(reached);
            if (err == 0 && ::mkdirat(at.get(), part.c_str(), 0777) != 0) {
                err = errno;
            }
            if (err == 0) {
                created.push_back(reached);
            } else if (err != EEXIST) {
                if (is_name_refusal(err, reached)) {
                    fail_name_refused(reached);
                }
                throw FileSystemError(std::string("no se pudo crear la carpeta ")
                                          .append(reached.string())
                                          .append(": ")
                                          .append(os_error_text(err)));
            }
            next = files::open_beneath(at.get(), part, O_RDONLY | O_DIRECTORY);
        }
        if (!next.ok()) {
            const int err = errno;
            if (err == ELOOP) {
                throw FileSystemError(linked_folder_text(reached));
            }
            throw FileSystemError(std::string("no se pudo crear la carpeta ")
                                      .append(reached.string())
                                      .append(": ")
                                      .append(os_error_text(err == ENOTDIR ? EEXIST : err)));
        }
        std::swap(at, next);
    }
    return at;
}

void remove_leftover_parts(int folder_fd) {
    DIR* dir = ::fdopendir(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        struct stat st {};
        if (name.starts_with(detail::PART_PREFIX) && name.ends_with(detail::PART_SUFFIX) &&
            ::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(folder_fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

FileIdentity OpenedSource::identity() const { return identity_of(st); }

TransferTemps fresh_transfer_temps() {
    const std::string prefix(detail::PART_PREFIX);
    return TransferTemps{prefix + files::random_hex() + std::string(detail::PART_SUFFIX),
                         prefix + files::random_hex() + std::string(detail::ASIDE_SUFFIX)};
}

bool is_temp_name(std::string_view name, std::string_view suffix) {
    return name.size() > detail::PART_PREFIX.size() + suffix.size() &&
           name.starts_with(detail::PART_PREFIX) && name.ends_with(suffix) &&
           name.find('/') == std::string_view::npos;
}

OpenedSource open_source(int folder_fd, const fs::path& source, const FileId& expected) {
    const std::string name = source.filename().string();
    struct stat entry {};
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            throw MissingFileError("desapareció el origen: " + source.string());
        }
        throw FileSystemError("no se pudo examinar el origen " + source.string() + ": " + os_error_text(err));
    }
    if (expected.known() && FileId{static_cast<std::uint64_t>(entry.st_dev),
                                   static_cast<std::uint64_t>(entry.st_ino)} != expected) {
        throw FileSystemError("el documento ya no es el archivo analizado (se reemplazó o se cambió por un "
                              "enlace); se deja donde está: " + source.string());
    }
    // Only a link the analysis found itself is followed; any other name opens without following, so a link
    // slipped in after the check above fails here instead of being read.
    const int flags = O_RDONLY | O_CLOEXEC | (S_ISLNK(entry.st_mode) ? 0 : O_NOFOLLOW);
    // Reading to take the print should not mark the user's file as just read; only its owner may ask that.
    int fd = ::openat(folder_fd, name.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(folder_fd, name.c_str(), flags);
    }
    Fd in(fd);
    if (!in.ok()) {
        const int err = errno;
        if (err == ENOENT) {
            throw MissingFileError("desapareció el origen: " + source.string());
        }
        if (err == ELOOP) {
            throw FileSystemError("el documento se cambió por un enlace desde el análisis; se deja donde está: " +
                                  source.string());
        }
        throw FileSystemError("no se pudo abrir el origen " + source.string() + ": " + os_error_text(err));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        throw FileSystemError("no se pudo examinar el origen " + source.string() + ": " + os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError("el origen no es un archivo normal: " + source.string());
    }
    if (!S_ISLNK(entry.st_mode) && (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino)) {
        throw FileSystemError("el documento ya no es el archivo analizado (se reemplazó o se cambió por un "
                              "enlace); se deja donde está: " + source.string());
    }
    auto digest = sha256_hex_of_file(in.get());
    if (!digest) {
        throw FileSystemError("no se pudo leer el origen " + source.string() + ": " + os_error_text(errno));
    }
    ContentPrint print{static_cast<std::uint64_t>(st.st_size), std::move(*digest),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    return OpenedSource{std::move(in), st, std::move(print)};
}

namespace {

// `expected_sha256`, when given, is what the record says the copy holds: a copy whose bytes differ (the
// source was rewritten between its print and its copy, or while it was being read) is never published.
// Whether the copy has the source's owner and group (false only where this user may not give them).
bool copy_open(int in_fd, const struct stat& st, const fs::path& source, const fs::path& dest, bool durable,
               const std::string* expected_sha256, const std::string* part_name) {
    // From the start whatever was read before: the print, or an attempt under a name the destination refused.
    if (::lseek(in_fd, 0, SEEK_SET) != 0) {
        fail_copy(source, dest, errno);
    }
    if (struct stat existing{}; ::lstat(dest.c_str(), &existing) == 0) {
        fail_taken(dest);
    }
    fs::path part;
    Fd out = create_part_beside(dest, part_name, part);
    if (!out.ok()) {
        fail_copy(source, dest, errno);
    }

    // The part is ours alone: on any failure it goes, and nothing was ever written under `dest`.
    auto abandon = [&](int err) {
        out.close_now();
        ::unlink(part.c_str());
        fail_copy(source, dest, err);
    };

    const int injected = detail::execute_hooks().copy_error_after_first_block;
    std::vector<char> buf(BLOCK);
    bool first_block = true;
    for (;;) {
        const ssize_t n = files::read_full(in_fd, buf.data(), BLOCK);
        if (n < 0) {
            abandon(errno);
        }
        if (n == 0) {
            break;
        }
        if (const int err =
                files::write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
            err != 0) {
            abandon(err);
        }
        if (first_block && injected != 0) {
            abandon(injected);
        }
        if (first_block && detail::execute_hooks().after_first_block) {
            detail::execute_hooks().after_first_block(source);
        }
        first_block = false;
    }
    // What landed in the part, read back, not what the source holds now: the copy is published only if it
    // is exactly the content its record will name.
    if (expected_sha256 != nullptr) {
        const std::optional<std::string> written = sha256_hex_of_file(out.get());
        if (!written) {
            abandon(errno);
        }
        if (*written != *expected_sha256) {
            out.close_now();
            ::unlink(part.c_str());
            throw FileSystemError(
                std::string("el documento cambió mientras se copiaba; no se deja una copia que "
                            "no coincide con él: ")
                    .append(source.string()));
        }
    }
    // The document keeps its owner and group, as a move on one disk would: a copy made by an administrator
    // for another user must stay that user's. Before the permission bits, since a change of owner may clear
    // some of them. Where this user may not give the file away, the group alone may still travel.
    bool owner_kept = true;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
            owner_kept = false;
            ::fchown(out.get(), static_cast<uid_t>(-1), st.st_gid);
        }
    }
    // Set-user and set-group bits are not carried over: a copy made by a privileged user must not become
    // a program that runs with that user's rights.
    const mode_t mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    // Best effort: some file systems (FAT, many FUSE mounts) cannot store permission bits and say so in
    // different ways; the document is its content, which is complete either way. The part was created
    // readable by its owner only, so nothing is exposed when the bits do not travel.
    ::fchmod(out.get(), mode);
    // The times last, because writing moves the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) {
        abandon(errno);
    }
    if (durable && ::fsync(out.get()) != 0) {
        abandon(errno);
    }
    if (const int err = out.close_now(); err != 0) {
        ::unlink(part.c_str());
        fail_copy(source, dest, err);
    }
    if (const int err = publish_part(part, dest); err != 0) {
        ::unlink(part.c_str());
        if (err == EEXIST) {
            fail_taken(dest);
        }
        if (is_name_refusal(err, dest)) {
            fail_name_refused(dest);
        }
        fail_copy(source, dest, err);
    }
    if (durable) {
        // The new name on disk too, before anyone relies on it (a move then removes its source).
        sync_folder(dest.parent_path());
    }
    return owner_kept;
}

}  // namespace

namespace {

bool copy_path(const fs::path& source, const fs::path& dest, bool durable, FileIdentity* copied,
               const std::string* part_name) {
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
    if (copied != nullptr) {
        *copied = identity_of(st);
    }
    return copy_open(in.get(), st, source, dest, durable, nullptr, part_name);
}

}  // namespace

bool copy_exclusive(const fs::path& source, const fs::path& dest, bool durable, FileIdentity* copied) {
    return copy_path(source, dest, durable, copied, nullptr);
}

bool copy_exclusive(const OpenedSource& in, const fs::path& source, const fs::path& dest, bool durable,
                    const TransferTemps* temps) {
    return copy_open(in.fd.get(), in.st, source, dest, durable, &in.print.sha256,
                     temps != nullptr ? &temps->part : nullptr);
}

namespace {

// A move across file systems, or where nothing better is possible: copy to disk, check every byte, and
// only then remove the source. If the source cannot be removed the copy is taken back, so the document is
// never in two places and never in none.
bool move_by_copy(const fs::path& source, const fs::path& dest, const FileIdentity* expected,
                  const TransferTemps* temps) {
    FileIdentity copied;
    const bool owner_kept =
        copy_path(source, dest, /*durable=*/true, &copied, temps != nullptr ? &temps->part : nullptr);
    if (expected != nullptr && copied != *expected) {
        ::unlink(dest.c_str());
        throw FileSystemError("el documento cambió mientras se movía; se deja donde estaba: " + source.string());
    }
    const auto same = files::same_bytes(source, dest);
    if (!same || !*same) {
        ::unlink(dest.c_str());
        throw FileSystemError("la copia de " + source.string() + " en " + dest.string() +
                              " no coincide con el origen; el origen se conserva");
    }
    if (const auto& hook = detail::execute_hooks().before_source_removal) {
        hook(source);
    }
    // The source is set aside under a name of ours in its own folder, and removed only if what was set
    // aside is provably the file that was copied: an editor saving in between must not lose its version.
    const fs::path aside =
        source.parent_path() / (temps != nullptr ? temps->aside
                                                 : std::string(detail::PART_PREFIX) + files::random_hex() +
                                                       std::string(detail::ASIDE_SUFFIX));
    if (const int err = files::renameat2_noreplace(source, aside); err != 0) {
        ::unlink(dest.c_str());
        throw FileSystemError("no se pudo retirar el origen " + source.string() +
                              " tras copiarlo: " + os_error_text(err));
    }
    struct stat now {};
    const bool unchanged =
        ::stat(aside.c_str(), &now) == 0 &&
        FileIdentity{now.st_dev, now.st_ino, now.st_size, now.st_mtim.tv_sec, now.st_mtim.tv_nsec} == copied;
    if (!unchanged) {
        // Put back under its own name (unless a new file took it meanwhile, then it keeps ours, beside it).
        files::renameat2_noreplace(aside, source);
        ::unlink(dest.c_str());
        throw FileSystemError("el documento cambió mientras se movía; se deja donde estaba: " +
                              source.string());
    }
    if (::unlink(aside.c_str()) != 0) {
        const int err = errno;
        files::renameat2_noreplace(aside, source);
        ::unlink(dest.c_str());
        throw FileSystemError("no se pudo retirar el origen " + source.string() +
                              " tras copiarlo: " + os_error_text(err));
    }
    return owner_kept;
}

int rename_noreplace(const fs::path& source, const fs::path& dest) {
    if (const int refused = refused_by_hook(dest); refused != 0) {
        return refused;
    }
    const auto& hooks = detail::execute_hooks();
    if (hooks.cross_device) {
        return EXDEV;
    }
    if (hooks.rename_unsupported) {
        return EINVAL;
    }
    return files::renameat2_noreplace(source, dest);
}

}  // namespace

namespace {

// What a move that found another file at its source's name says: that file went back where it came from,
// so the document is where it was; or, when it could not go back, where it now is, for the report never to
// claim that nothing moved.
[[noreturn]] void fail_swapped(const fs::path& source, const fs::path& dest, bool taken_back) {
    if (taken_back) {
        throw FileSystemError("el documento cambió mientras se movía; se deja donde estaba: " +
                              source.string());
    }
    throw FileSystemError(
        "el documento se cambió por otro archivo mientras se movía, y ese archivo no pudo "
        "volver a " +
        source.string() + "; queda en " + dest.string());
}

// After a move by name: the file now at `dest` must be the one that was checked, else the name was swapped
// in between, and what arrived goes back where it came from.
void confirm_arrival(const fs::path& source, const fs::path& dest, const FileIdentity* expected) {
    if (expected == nullptr) {
        return;
    }
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == expected->device &&
        static_cast<std::uint64_t>(st.st_ino) == expected->inode) {
        return;
    }
    fail_swapped(source, dest, files::renameat2_noreplace(dest, source) == 0);
}

}  // namespace

bool move_noreplace(const fs::path& source, const fs::path& dest, const FileIdentity* expected,
                    const TransferTemps* temps) {
    struct stat lst {};
    if (::lstat(source.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // A renamed link that points by a relative path would dangle in its new folder; the document it
        // stands for travels as content instead, and the link is retired once the copy is verified.
        return move_by_copy(source, dest, expected, temps);
    }
    const int err = rename_noreplace(source, dest);
    if (err == 0) {
        confirm_arrival(source, dest, expected);
        return true;
    }
    if (err == EEXIST) {
        fail_taken(dest);
    }
    if (err == ENOENT && ::lstat(source.c_str(), &lst) != 0 && errno == ENOENT) {
        throw MissingFileError("desapareció el origen: " + source.string());
    }
    if (err == EXDEV) {
        return move_by_copy(source, dest, expected, temps);
    }
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        if (is_name_refusal(err, dest)) {
            fail_name_refused(dest);
        }
        throw FileSystemError("no se pudo mover " + source.string() + " a " + dest.string() + ": " +
                              os_error_text(err));
    }
    // The file system has no no-replace rename (or refuses the name, which the link then shows): a hard
    // link is just as exclusive (it fails on an existing name), and removing the old name afterwards
    // completes the move.
    const int refused = refused_by_hook(dest);
    if (refused == 0 && ::link(source.c_str(), dest.c_str()) == 0) {
        if (::unlink(source.c_str()) != 0) {
            const int uerr = errno;
            ::unlink(dest.c_str());
            throw FileSystemError("no se pudo retirar el origen " + source.string() + ": " +
                                  os_error_text(uerr));
        }
        confirm_arrival(source, dest, expected);
        return true;
    }
    const int lerr = refused != 0 ? refused : errno;
    if (lerr == EEXIST) {
        fail_taken(dest);
    }
    if (lerr == EXDEV || lerr == EPERM || lerr == EOPNOTSUPP || lerr == EMLINK) {
        return move_by_copy(source, dest, expected, temps);
    }
    if (is_name_refusal(lerr, dest)) {
        fail_name_refused(dest);
    }
    throw FileSystemError("no se pudo mover " + source.string() + " a " + dest.string() + ": " +
                          os_error_text(lerr));
}

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

bool move_noreplace_at(int from_dir, const fs::path& from, int to_dir, const fs::path& to,
                       const FileIdentity* expected, const TransferTemps* temps) {
    const std::string from_name = from.filename().string();
    const std::string to_name = to.filename().string();
    const auto& hooks = detail::execute_hooks();
    int err = refused_by_hook(to);
    // A link travels as the content it leads to (see move_noreplace), never renamed as the link itself.
    struct stat entry {};
    const bool link =
        ::fstatat(from_dir, from_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
    if (err == 0 && !link && !hooks.cross_device && !hooks.rename_unsupported) {
        err = files::renameat2_noreplace_at(from_dir, from_name.c_str(), to_dir, to_name.c_str());
        if (err == 0) {
            struct stat st {};
            if (expected == nullptr || (::fstatat(to_dir, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                        static_cast<std::uint64_t>(st.st_dev) == expected->device &&
                                        static_cast<std::uint64_t>(st.st_ino) == expected->inode)) {
                return true;
            }
            fail_swapped(
                from, to,
                files::renameat2_noreplace_at(to_dir, to_name.c_str(), from_dir, from_name.c_str()) == 0);
        }
        if (err == EEXIST) {
            fail_taken(to);
        }
        struct stat st {};
        if (err == ENOENT && ::fstatat(from_dir, from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            throw MissingFileError(std::string("desapareció el origen: ").append(from.string()));
        }
        if (err != EXDEV && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
            if (is_name_refusal(err, to)) {
                fail_name_refused(to);
            }
            throw FileSystemError(std::string("no se pudo mover ")
                                      .append(from.string())
                                      .append(" a ")
                                      .append(to.string())
                                      .append(": ")
                                      .append(os_error_text(err)));
        }
    }
    // Across file systems, or without the no-replace rename: the move by link or by verified copy, given
    // both folders by their descriptors, so that no link is followed on the way either; its messages name
    // the folders as the user knows them.
    const fs::path from_folder = files::descriptor_path(from_dir);
    const fs::path to_folder = files::descriptor_path(to_dir);
    auto told = [&](const Error& e) {
        // The longer number first, so that "/proc/self/fd/1" never eats half of "/proc/self/fd/12".
        const bool from_first = from_folder.native().size() >= to_folder.native().size();
        const fs::path& a = from_first ? from_folder : to_folder;
        const fs::path& b = from_first ? to_folder : from_folder;
        std::string text = replace_all(e.what(), a.string(), (from_first ? from : to).parent_path().string());
        return replace_all(std::move(text), b.string(), (from_first ? to : from).parent_path().string());
    };
    try {
        return move_noreplace(from_folder / from_name, to_folder / to_name, expected, temps);
    } catch (const NameRefusedError& e) {
        throw NameRefusedError(told(e));
    } catch (const MissingFileError& e) {
        throw MissingFileError(told(e));
    } catch (const FileSystemError& e) {
        throw FileSystemError(told(e));
    }
}

}  // namespace tramelo::core
