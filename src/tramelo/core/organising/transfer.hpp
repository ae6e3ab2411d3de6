#pragma once
// Copying or moving one document to a name that must not exist, without ever replacing, deleting or
// changing any other file. The execution of a plan is made of these steps.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {

// What tells a file apart from another that took its name: where it lives, its size and its time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);

// The destination's file system refused the name itself (characters FAT or exFAT cannot store, say): the
// same content can still arrive under a name it accepts.
class NameRefusedError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// Opens the document `source` for its transfer, by its name in the folder open as `folder_fd`: a folder held
// from before the check, so that a folder on the way swapped for a link meanwhile cannot send the transfer
// elsewhere. The name must still lead to the entry the analysis found (`expected`, when known): a link or
// another file put in its place since is refused, so nothing outside the analysed folder is ever copied
// under a document's name. A link that the analysis itself found is followed, as the analysis did. The
// result holds the open file, its state and its size, SHA-256 and modification time.
struct OpenedSource {
    files::Fd fd;
    // As it was before anything read it (reading may move the access time a copy carries over).
    struct stat st;
    ContentPrint print;

    FileIdentity identity() const;
};
OpenedSource open_source(int folder_fd, const std::filesystem::path& source, const FileId& expected);

// The hidden names a transfer works under, chosen before it begins so that the journal can name them first:
// whatever a run killed midway leaves of ours, the next one finds by these names and nothing else.
struct TransferTemps {
    // Beside the destination: the copy being written (".tramelo-{random}.parte").
    std::string part;
    // Beside the source: the source set aside once its copy is verified (".tramelo-{random}.saliendo").
    std::string aside;
};
TransferTemps fresh_transfer_temps();
// Whether `name` is a plain name of ours ending in `suffix`: what a journal says is only acted on if so.
bool is_temp_name(std::string_view name, std::string_view suffix);

// Copies `source` (following a symbolic link) to `dest`, which must not exist: the destination is created
// exclusively, so a file that appeared there meanwhile is never replaced. Permission bits and access and
// modification times travel with the content; with `durable`, the copy is on disk before this returns.
// On failure the partial copy, which is ours alone, is removed; the source is only ever read.
// `copied`, when given, receives the identity of the source as it was read. The copy gets the source's
// owner and group where this user may give them (an administrator may): false when the owner could not be
// kept, which the caller reports.
bool copy_exclusive(const std::filesystem::path& source, const std::filesystem::path& dest, bool durable,
                    FileIdentity* copied = nullptr);
// The same from a source already opened (by `open_source`), read from its start; the copy must hold
// exactly the content of the print taken when it was opened, else it is removed and this fails. With
// `temps`, the copy is written under `temps->part`.
bool copy_exclusive(const OpenedSource& in, const std::filesystem::path& source,
                    const std::filesystem::path& dest, bool durable, const TransferTemps* temps = nullptr);

// Moves `source` to `dest` without ever replacing a file at `dest`: a no-replace rename, else a hard link
// and unlink, else (across file systems) a durable copy checked byte by byte before the source goes.
// With `expected`, the file that arrives must be that one (the one `open_source` opened): if the name was
// swapped for another file meanwhile, the move is taken back and fails. False when the document arrived
// by copy and its owner could not be kept (see copy_exclusive). With `temps`, a move by copy works under
// those names (which a journal named beforehand) rather than fresh ones. When a file that is not the
// expected one arrived and cannot be sent back, the error says where it is: never that nothing moved.
bool move_noreplace(const std::filesystem::path& source, const std::filesystem::path& dest,
                    const FileIdentity* expected = nullptr, const TransferTemps* temps = nullptr);

// Moves, as move_noreplace does, the entry `from` of the folder open as `from_dir` to `to` in the folder
// open as `to_dir`: only the last components of `from` and `to` are used as names, the folders having been
// reached beforehand without following links; the full paths are what messages name.
bool move_noreplace_at(int from_dir, const std::filesystem::path& from, int to_dir,
                       const std::filesystem::path& to, const FileIdentity* expected,
                       const TransferTemps* temps = nullptr);

// One organisation (or undo) per output folder at a time: two at once would race for the same free names.
// The lock is the folder's own, held while the returned descriptor is open (and released if the process
// dies); a second run waits a moment for the first, then says another one is running. With `create` the
// folder is made when missing; without, a missing folder is a MissingFileError. An output folder that is
// a symbolic link is refused (InvalidValueError): nothing is written or undone through it.
files::Fd lock_output_folder(const std::filesystem::path& base, bool create);

// Opens `folder`, creating it and its missing parents below `base`, which is open as `base_fd`; each
// folder created is appended to `created`, parents first. No step follows a symbolic link: a link on the
// way is refused with a FileSystemError that names it, so nothing is created or written beyond it. Throws
// NameRefusedError when the file system refuses a folder's name.
files::Fd create_folders(int base_fd, const std::filesystem::path& base, const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& created);

// What a folder that is a link is told: nothing is written through it.
std::string linked_folder_text(const std::filesystem::path& folder);

// Removes the hidden parts that an interrupted run left in the folder open as `folder_fd` (only regular
// files named as our parts are).
void remove_leftover_parts(int folder_fd);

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
    // Called with the free path just before the copy or move writes to it (by an undo, with the origin a
    // document goes back to).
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
    // Called with the source right after a copy wrote its first block (an editor rewriting it mid-copy).
    std::function<void(const std::filesystem::path&)> after_first_block;
    // Called by an undo with a copy found intact, just before it goes to the trash.
    std::function<void(const std::filesystem::path&)> before_trash;
    // When non-zero, every line written to the journal fails with this errno (a full disk, say).
    int journal_write_error = 0;
    // Names holding any of these characters are refused by the destination as FAT and exFAT refuse theirs,
    // folders included.
    std::string refused_name_characters;
};
ExecuteHooks& execute_hooks();
}  // namespace detail

}  // namespace tramelo::core
