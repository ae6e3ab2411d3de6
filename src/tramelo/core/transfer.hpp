#pragma once
// Copying or moving one document to a name that must not exist, without ever replacing, deleting or
// changing any other file. The execution of a plan is made of these steps.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tramelo::core {

// Copies `source` (following a symbolic link) to `dest`, which must not exist: the destination is created
// exclusively, so a file that appeared there meanwhile is never replaced. Permission bits and access and
// modification times travel with the content; with `durable`, the copy is on disk before this returns.
// On failure the partial copy, which is ours alone, is removed; the source is only ever read.
// What tells a file apart from another that took its name: where it lives, its size and its time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// `copied`, when given, receives the identity of the source as it was read.
void copy_exclusive(const std::filesystem::path& source, const std::filesystem::path& dest, bool durable,
                    FileIdentity* copied = nullptr);

// Moves `source` to `dest` without ever replacing a file at `dest`: a no-replace rename, else a hard link
// and unlink, else (across file systems) a durable copy checked byte by byte before the source goes.
void move_noreplace(const std::filesystem::path& source, const std::filesystem::path& dest);

// Removes the hidden parts that an interrupted run left in `folder` (only files named as our parts are).
void remove_leftover_parts(const std::filesystem::path& folder);

namespace detail {
// A copy in progress is written under ".tramelo-{random}.parte" beside its destination.
inline constexpr std::string_view PART_PREFIX = ".tramelo-";
inline constexpr std::string_view PART_SUFFIX = ".parte";
// A source being retired after its verified copy is set aside under ".tramelo-{random}.saliendo".
inline constexpr std::string_view ASIDE_SUFFIX = ".saliendo";

// Seams that let tests reproduce what is hard to arrange on a real disk: a file appearing at the chosen
// name after the free-name search, a file system without the no-replace rename, a destination on another
// file system, and an input/output error in the middle of a copy. Only tests set them; they are read
// without a lock, so a test must not change them while an execution runs on another thread.
struct ExecuteHooks {
    // Called with the free path just before the copy or move writes to it.
    std::function<void(const std::filesystem::path&)> before_write;
    // Behave as if the no-replace rename were not supported (the hard-link fallback is used).
    bool rename_unsupported = false;
    // Behave as if source and destination lay on different file systems (copy, verify, remove).
    bool cross_device = false;
    // Called with the source after its copy is verified and before the source is retired.
    std::function<void(const std::filesystem::path&)> before_source_removal;
    // How long a run waits for another organisation of the same output folder before giving up.
    int lock_wait_ms = 2000;
    // When non-zero, a copy fails with this errno right after writing its first block.
    int copy_error_after_first_block = 0;
};
ExecuteHooks& execute_hooks();
}  // namespace detail

}  // namespace tramelo::core
