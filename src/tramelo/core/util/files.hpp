#pragma once
// The low-level file primitives every stage that touches the disk uses: a descriptor that always closes,
// reads and writes that survive interruptions, and a whole-file write that readers never see half done.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tramelo::core::files {

// A file descriptor closed however the scope is left.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Handed on, the descriptor belongs to the new owner only.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports the error that close found, 0 when none: a full disk may only show here.
    int close_now() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads until `size` bytes or the end of the file, retrying interrupted reads; the count, or -1 with errno
// set.
ssize_t read_full(int fd, char* buf, std::size_t size);

// Writes all of `data`, retrying interrupted and partial writes; 0, or the errno of the failed write.
int write_all(int fd, std::string_view data);

// Whether two files hold the same bytes: sizes first, then both read side by side in blocks, so neither
// file is ever held whole in memory. Absent when either cannot be read or is not a regular file.
std::optional<bool> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// What the symbolic link `name` in the folder open as `dir_fd` says (AT_FDCWD and a path: wherever it
// lies); absent when it is not a link or cannot be read.
std::optional<std::string> read_link_at(int dir_fd, const std::filesystem::path& name);
inline std::optional<std::string> read_link(const std::filesystem::path& p) {
    return read_link_at(AT_FDCWD, p);
}

// Whether anything, of any kind, is at `p`: a dangling symbolic link takes a name as much as a file.
bool entry_exists(const std::filesystem::path& p);

// The folder or file open as `fd`, named so that path-based calls reach that very one whatever links its
// spelled path holds: "/proc/self/fd/{fd}".
std::filesystem::path descriptor_path(int fd);

// Sixteen random hexadecimal digits, for names of our own that nothing else will have taken.
std::string random_hex();

// Creates a new file "{prefix}{random_hex()}{suffix}" in `folder`, exclusively (a name that exists is never
// reused), and opens it for writing and for reading back what was written; `created` receives its path. A
// closed Fd with errno set on failure.
Fd create_unique(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                 mode_t mode, std::filesystem::path& created);

// Renames `source` to `dest` only if nothing is at `dest` (the system's no-replace rename), so a file that
// took the name meanwhile is never replaced; 0 or the errno (EEXIST when the name is taken; EINVAL or
// ENOSYS where the file system or the system has no such rename).
int renameat2_noreplace(const std::filesystem::path& source, const std::filesystem::path& dest);
// The same, each name taken in the folder open as its descriptor (AT_FDCWD: the working folder), so that
// folders reached without following links stay the ones the rename acts in.
int renameat2_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

// Opens `rel`, a relative path, below the folder open as `dir_fd` without following a symbolic link at any
// step, the last included, and without ever leaving that folder: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else one component at a time with O_NOFOLLOW. An empty
// `rel` opens the folder itself again. `flags` are open's (O_NOFOLLOW and O_CLOEXEC are added). A closed
// Fd with errno set on failure: ELOOP when a link is on the way, EXDEV for an absolute path or "..".
Fd open_beneath(int dir_fd, const std::filesystem::path& rel, int flags);

// The folders that lead from `base` to `p` ("a/b" for base/a/b), compared component by component; absent
// when `p` is not below `base` or climbs with "..". `p` equal to `base` gives the empty path.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& base,
                                                    const std::filesystem::path& p);

// Replaces `target` with `data` as a whole: the bytes go to a fresh hidden file of our own beside it
// (created exclusively, so nothing else is ever touched), are flushed to disk when `durable`, and the file
// is renamed over `target` only when complete, so a reader sees the old file or the new one, never half.
// 0, or the errno of the step that failed; the temporary file is then removed. The file is created with
// `mode` (less the umask), so a private one is never readable by others, not even while it is written.
int write_beside_then_rename(const std::filesystem::path& target, std::string_view data, bool durable,
                             mode_t mode = 0666);

// Gives a finished file of our own, `from`, the name `to` without ever replacing a file there: a hard link
// (refused when the name is taken), else, where the file system has none (FAT, exFAT), the no-replace
// rename. 0 or the errno (EEXIST when the name is taken); `from`'s own name is gone after a success.
int link_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Like write_beside_then_rename, but a file already at `target` is never replaced: EEXIST then.
int write_beside_then_link(const std::filesystem::path& target, std::string_view data, bool durable);

}  // namespace tramelo::core::files
