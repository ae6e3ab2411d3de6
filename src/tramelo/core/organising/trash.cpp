#include "tramelo/core/organising/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
// Names in a folder have at most 255 bytes on the usual file systems, and the record's name is the
// entry's name with INFO_SUFFIX.
constexpr std::size_t MAX_ENTRY_NAME_BYTES = 255 - INFO_SUFFIX.size();
// Entries of the same name are numbered "name.2.ext" up to this number, then tagged with a random
// number: a trash holding thousands of files of one name must not cost thousands of tries per file.
constexpr int MAX_NUMBERED_NAME = 100;
constexpr int MAX_NAME_ATTEMPTS = MAX_NUMBERED_NAME + 100;

[[noreturn]] void fail(const std::string& reason) {
    throw FileSystemError(reason);
}

[[noreturn]] void fail_folder(const fs::path& dir, int err) {
    fail("no se pudo crear la carpeta " + dir.string() + ": " + os_error_text(err));
}

// Creates `dir` and the folders missing above it, each readable by its owner only; folders that exist are
// taken as they are, through links, as the user may have placed their own data folder elsewhere.
void make_folders(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            fail(dir.string() + " no es una carpeta");
        }
        return;
    }
    if (errno != ENOENT) {
        fail_folder(dir, errno);
    }
    if (const fs::path parent = dir.parent_path(); parent != dir) {
        make_folders(parent);
    }
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        fail_folder(dir, errno);
    }
}

// Creates `dir` readable by its owner only, or takes it if it is a real folder (not a link) owned by
// `uid`. The reason it cannot be used, or nothing.
std::optional<std::string> own_folder(const fs::path& dir, uid_t uid) {
    if (::mkdir(dir.c_str(), S_IRWXU) == 0) {
        return std::nullopt;
    }
    if (errno != EEXIST) {
        return "no se pudo crear la carpeta " + dir.string() + ": " + os_error_text(errno);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return "no se pudo examinar " + dir.string() + ": " + os_error_text(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return dir.string() + " es un enlace simbólico";
    }
    if (!S_ISDIR(st.st_mode)) {
        return dir.string() + " no es una carpeta";
    }
    if (st.st_uid != uid) {
        return dir.string() + " pertenece a otro usuario";
    }
    return std::nullopt;
}

// own_folder for a trash folder and its files/ and info/.
std::optional<std::string> own_trash(const fs::path& folder, uid_t uid) {
    for (const fs::path& dir : {folder, folder / "files", folder / "info"}) {
        if (auto why = own_folder(dir, uid)) {
            return why;
        }
    }
    return std::nullopt;
}

// The device of `p`, or of the nearest folder above it that exists: where `p` would be created.
dev_t device_of_nearest(fs::path p) {
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            return st.st_dev;
        }
        const fs::path parent = p.parent_path();
        if (parent == p || parent.empty()) {
            fail("no se pudo examinar " + p.string() + ": " + os_error_text(errno));
        }
        p = parent;
    }
}

// The top folder of the file system that holds `folder` (device `dev`): going up while the device stays
// the same.
fs::path mount_top(fs::path folder, dev_t dev) {
    for (;;) {
        const fs::path parent = folder.parent_path();
        struct stat st {};
        if (parent == folder || ::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) {
            return folder;
        }
        folder = parent;
    }
}

// The deletion date as file managers read it: local time, to the second.
std::string local_date_now() {
    // Read the time zone afresh: the process may have changed TZ since the last conversion.
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name of the `attempt`-th (from 0) entry tried for a file called `name`: the name itself, then
// numbered, then tagged at random; always short enough for its record's name, cut between characters.
std::string entry_name(const fs::path& name, int attempt) {
    std::string tag;
    if (attempt > 0) {
        tag = '.';
        tag += attempt < MAX_NUMBERED_NAME ? std::to_string(attempt + 1) : files::random_hex();
    }
    std::string stem = stem_of(name);
    std::string tail = tag + extension_of(name);
    if (tail.size() > MAX_ENTRY_NAME_BYTES / 2) {
        // An extension that long is not one worth keeping whole; the name is shortened as a whole instead.
        stem = name.filename().string();
        tail = tag;
    }
    return utf8::cut_bytes(stem, MAX_ENTRY_NAME_BYTES - tail.size()) + tail;
}

// Writes `contents` to the record `info`, creating it exclusively. Whether the name was free; throws when
// the record cannot be written, after removing what was written of it.
bool write_record(const fs::path& info, const std::string& contents) {
    files::Fd out(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out.ok()) {
        if (errno == EEXIST) {
            return false;
        }
        fail("no se pudo crear " + info.string() + ": " + os_error_text(errno));
    }
    int err = files::write_all(out.get(), contents);
    // On disk before the file moves in, so that a crash never leaves an entry without its record.
    if (err == 0 && ::fsync(out.get()) != 0) {
        err = errno;
    }
    if (const int closed = out.close_now(); err == 0) {
        err = closed;
    }
    if (err != 0) {
        ::unlink(info.c_str());
        fail("no se pudo escribir " + info.string() + ": " + os_error_text(err));
    }
    return true;
}

// `file` is what the record names; the entry renamed is `name` in the folder open as `folder_fd`.
fs::path move_into(const fs::path& file, int folder_fd, const std::string& name_in_folder,
                   const detail::TrashDir& trash, const FileIdentity* expected) {
    const fs::path original = trash.base.empty() ? file : file.lexically_relative(trash.base);
    const std::string contents = "[Trash Info]\nPath=" + detail::encode_trash_path(original.string()) +
                                 "\nDeletionDate=" + local_date_now() + "\n";
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const std::string name = entry_name(file.filename(), attempt);
        const fs::path entry = trash.folder / "files" / name;
        // An entry without its record (left by a crash, or by a careless program) still holds the name.
        if (struct stat st{}; ::lstat(entry.c_str(), &st) == 0) {
            continue;
        }
        const fs::path info = trash.folder / "info" / (name + std::string(INFO_SUFFIX));
        if (!write_record(info, contents)) {
            continue;
        }
        const int err = files::renameat2_noreplace_at(folder_fd, name_in_folder.c_str(), AT_FDCWD, entry.c_str());
        if (err == 0) {
            struct stat arrived {};
            if (expected == nullptr || (::lstat(entry.c_str(), &arrived) == 0 &&
                                        static_cast<std::uint64_t>(arrived.st_dev) == expected->device &&
                                        static_cast<std::uint64_t>(arrived.st_ino) == expected->inode)) {
                return entry;
            }
            // Another file took the name after it was checked (an editor saving over it): that one is not
            // ours to take away. It goes back under its name, and the record that would describe it goes.
            if (files::renameat2_noreplace_at(AT_FDCWD, entry.c_str(), folder_fd, name_in_folder.c_str()) ==
                0) {
                ::unlink(info.c_str());
                throw ChangedBeforeTrashError("cambió desde que se organizó; se deja donde está");
            }
            // Its name was taken yet again: it stays in the trash, with its record, where it can be restored.
            throw ChangedBeforeTrashError(
                std::string("cambió desde que se organizó y su nombre volvió a ocuparse; "
                            "queda en la papelera: ")
                    .append(entry.string()));
        }
        // The record is ours, created above: without the file it would describe nothing.
        ::unlink(info.c_str());
        if (err != EEXIST) {
            fail(os_error_text(err));
        }
    }
    fail("no queda un nombre libre en " + (trash.folder / "files").string());
}

}  // namespace

namespace detail {

std::string encode_trash_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

fs::path home_trash() {
    // A relative data folder would depend on where the program happens to run; it does not count.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && fs::path(data).is_absolute()) {
        return fs::path(data) / "Trash";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || !fs::path(home).is_absolute()) {
        fail("no se sabe cuál es la carpeta personal: HOME no da una ruta absoluta");
    }
    return fs::path(home) / ".local" / "share" / "Trash";
}

TrashDir trash_dir_for(dev_t file_dev, const fs::path& home, dev_t home_dev, const fs::path& topdir,
                       uid_t uid) {
    if (file_dev == home_dev) {
        make_folders(home / "files");
        make_folders(home / "info");
        return {home, {}};
    }
    const std::string id = std::to_string(uid);
    const fs::path shared = topdir / ".Trash";
    if (struct stat st{};
        ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        if (!own_trash(shared / id, uid)) {
            return {shared / id, topdir};
        }
        // Unusable there (taken by another user, say): the user's own trash at the top serves instead.
    }
    const fs::path own = topdir / (".Trash-" + id);
    if (auto why = own_trash(own, uid)) {
        fail(*why);
    }
    return {own, topdir};
}

}  // namespace detail

fs::path move_to_trash(const fs::path& file, int folder_fd, const FileIdentity* expected) {
    try {
        if (file.empty()) {
            fail("no es un archivo que se pueda enviar a la papelera");
        }
        fs::path abs = fs::absolute(file).lexically_normal();
        if (!abs.has_filename()) {
            abs = abs.parent_path();  // "folder/" names the folder
        }
        if (abs == abs.root_path()) {
            fail("no es un archivo que se pueda enviar a la papelera");
        }
        // The folder resolved, the name kept: a link goes itself, and its path is where it really lies.
        std::error_code ec;
        const fs::path folder = resolve_path(abs.parent_path(), ec);
        if (ec) {
            fail(os_error_text(ec));
        }
        const fs::path path = folder / abs.filename();
        // Given its folder already open, the file is taken from that folder, whatever its path now leads to.
        files::Fd own_folder(folder_fd == AT_FDCWD ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                   : ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
        const std::string name = abs.filename().string();
        struct stat st {};
        struct stat folder_st {};
        if (!own_folder.ok() || ::fstatat(own_folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstat(own_folder.get(), &folder_st) != 0) {
            fail(os_error_text(errno));
        }
        if (folder_st.st_dev != st.st_dev) {
            // A disk mounted here: its trash would lie inside it, and the mount cannot be moved anyway.
            fail("es el punto de montaje de un disco");
        }
        const fs::path home = detail::home_trash();
        const dev_t home_dev = device_of_nearest(home);
        const fs::path topdir = st.st_dev == home_dev ? fs::path() : mount_top(folder, st.st_dev);
        return move_into(path, own_folder.get(), name,
                         detail::trash_dir_for(st.st_dev, home, home_dev, topdir, ::getuid()), expected);
    } catch (const ChangedBeforeTrashError&) {
        throw;
    } catch (const FileSystemError& e) {
        throw FileSystemError("no se pudo enviar a la papelera " + file.string() + ": " + e.what());
    } catch (const fs::filesystem_error& e) {
        throw FileSystemError("no se pudo enviar a la papelera " + file.string() + ": " +
                              os_error_text(e.code()));
    }
}

}  // namespace tramelo::core
