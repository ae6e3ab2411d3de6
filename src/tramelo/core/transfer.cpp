#include "tramelo/core/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/util/files.hpp"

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
Fd create_part_beside(const fs::path& dest, fs::path& part) {
    return files::create_unique(dest.parent_path(), detail::PART_PREFIX, detail::PART_SUFFIX,
                                S_IRUSR | S_IWUSR, part);
}

// Gives the finished part its real name without ever replacing a file there: a hard link (refused when the
// name is taken), else the no-replace rename; 0 or the errno. The part's own name is gone afterwards.
int publish_part(const fs::path& part, const fs::path& dest) {
    if (::link(part.c_str(), dest.c_str()) == 0) {
        ::unlink(part.c_str());
        return 0;
    }
    const int err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) {
        return err;
    }
    // A file system without hard links (FAT, exFAT) still has the no-replace rename.
    return files::renameat2_noreplace(part, dest);
}

void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) {
        ::fsync(dir.get());
    }
}

}  // namespace

void remove_leftover_parts(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (name.starts_with(detail::PART_PREFIX) && name.ends_with(detail::PART_SUFFIX) &&
            it->symlink_status(type_ec).type() == fs::file_type::regular) {
            ::unlink(it->path().c_str());
        }
    }
}

void copy_exclusive(const fs::path& source, const fs::path& dest, bool durable, FileIdentity* copied) {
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
        *copied = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    if (struct stat existing{}; ::lstat(dest.c_str(), &existing) == 0) {
        fail_taken(dest);
    }
    fs::path part;
    Fd out = create_part_beside(dest, part);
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
        const ssize_t n = files::read_full(in.get(), buf.data(), BLOCK);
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
        first_block = false;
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
        fail_copy(source, dest, err);
    }
    if (durable) {
        // The new name on disk too, before anyone relies on it (a move then removes its source).
        sync_folder(dest.parent_path());
    }
}

namespace {

// A move across file systems, or where nothing better is possible: copy to disk, check every byte, and
// only then remove the source. If the source cannot be removed the copy is taken back, so the document is
// never in two places and never in none.
void move_by_copy(const fs::path& source, const fs::path& dest) {
    FileIdentity copied;
    copy_exclusive(source, dest, /*durable=*/true, &copied);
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
    const fs::path aside = source.parent_path() / (std::string(detail::PART_PREFIX) + files::random_hex() +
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
}

int rename_noreplace(const fs::path& source, const fs::path& dest) {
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
                              os_error_text(err));
    }
    // The file system has no no-replace rename: a hard link is just as exclusive (it fails on an existing
    // name), and removing the old name afterwards completes the move.
    if (::link(source.c_str(), dest.c_str()) == 0) {
        if (::unlink(source.c_str()) != 0) {
            const int uerr = errno;
            ::unlink(dest.c_str());
            throw FileSystemError("no se pudo retirar el origen " + source.string() + ": " +
                                  os_error_text(uerr));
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
                          os_error_text(lerr));
}

}  // namespace tramelo::core
