#pragma once
// Sending a file to the desktop trash, where file managers list it with its original place and can put it
// back: how the program takes away what it made without destroying anything the user may still want.
#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {

// Moves `file` into the current user's trash and returns where it now lies (its entry in the trash's
// files/ folder). A symbolic link goes itself, not the file it points to. The record file managers read,
// info/NAME.trashinfo with the original path and the deletion date, is created first and exclusively; the
// file is then renamed in without replacing anything, and if that fails the record goes again, so a
// failure leaves the file where it was and no record behind. A file on another file system than the home
// trash goes to that file system's own trash: nothing is ever copied, deleted or overwritten.
// Throws FileSystemError ("no se pudo enviar a la papelera {file}: {reason}").
// With `folder_fd`, the folder holding `file` already open (reached without following links), the entry
// of that name in that very folder is the one that goes.
// With `expected`, the entry that arrives in the trash must be that file (device and inode): one that took
// the name after it was checked goes back and ChangedBeforeTrashError says so, the reason alone.
class ChangedBeforeTrashError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};
std::filesystem::path move_to_trash(const std::filesystem::path& file, int folder_fd = AT_FDCWD,
                                    const FileIdentity* expected = nullptr);

namespace detail {

// A trash ready to take files: `folder` holds files/ and info/. The original path recorded for a file is
// relative to `base`, or absolute when `base` is empty.
struct TrashDir {
    std::filesystem::path folder;
    std::filesystem::path base;

    bool operator==(const TrashDir&) const = default;
};

// The home trash: $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash when that variable is unset, empty or
// relative. Throws FileSystemError when neither variable gives an absolute folder.
std::filesystem::path home_trash();

// Finds, creating what is missing (folders private to their owner), the trash for a file on device
// `file_dev`. The home trash `home` when it lies on that device (`home_dev`, of the home trash or of the
// folder it would be created in). Otherwise a trash at `topdir`, the top folder of the file's file system,
// for user `uid`: $topdir/.Trash/$uid when $topdir/.Trash is a real folder (not a link) with the sticky
// bit, so that users cannot remove each other's folders in it, and $uid can be used there; else
// $topdir/.Trash-$uid. A trash folder found under `topdir` must be a real folder owned by `uid`, since
// anyone who can write there could have prepared it. Throws FileSystemError with the reason alone.
TrashDir trash_dir_for(dev_t file_dev, const std::filesystem::path& home, dev_t home_dev,
                       const std::filesystem::path& topdir, uid_t uid);

// `path` percent-encoded as a URI path: letters, digits, "-._~" and "/" stay, every other byte becomes
// "%XX" in upper-case hexadecimal (so a UTF-8 character becomes one escape per byte).
std::string encode_trash_path(std::string_view path);

}  // namespace detail

}  // namespace tramelo::core
