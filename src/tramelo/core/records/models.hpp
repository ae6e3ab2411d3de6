#pragma once
// The plain records that every part of the program exchanges.
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tramelo::core {

// A local calendar date-time with microseconds. Kept as broken-down fields so that two documents compare
// by what the user sees on their own clock, whatever the time zone rules.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    auto operator<=>(const LocalDateTime&) const = default;
    bool operator==(const LocalDateTime&) const = default;

    // YYYY-MM-DD
    std::string date_text() const;
};

// Converts a file-system timestamp to local time, truncated to the microsecond. Absent when the platform
// cannot express it as a local calendar date-time.
std::optional<LocalDateTime> to_local(std::filesystem::file_time_type t);

// Row-major dense matrix of 32-bit floats.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> data;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c, float fill = 0.0f) : rows(r), cols(c), data(r * c, fill) {}

    float& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
    float operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
    const float* row(std::size_t r) const { return data.data() + r * cols; }
    float* row(std::size_t r) { return data.data() + r * cols; }
};

// Which file a directory entry named when it was looked at: organising checks that a document's name still
// leads to the file the analysis read, and not to a link or another file put in its place since.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // Unknown for documents that were never looked at on disk (records built by hand, say).
    bool known() const { return device != 0 || inode != 0; }
    bool operator==(const FileId&) const = default;
};

// What the analysis saw of the file it read (a link's target): its size and modification time. A plan saved
// from an analysis and carried out later refuses a file that no longer has them.
struct FileStamp {
    std::uint64_t size = 0;
    // Nanoseconds since the epoch.
    std::int64_t mtime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// The member of its group a document is most alike, and how alike: where it sits on the group's line of
// versions.
struct Nearest {
    std::filesystem::path path;
    double similarity = 0.0;

    bool operator==(const Nearest&) const = default;
};

struct Document {
    std::filesystem::path path;
    // The normalised text while the analysis reads and compares; a readable document's text is handed to
    // the comparison and released there, so a finished result does not hold every text in memory.
    std::string text;
    std::optional<std::string> error;
    std::optional<LocalDateTime> saved_at;
    std::string text_hash;
    std::optional<double> similarity;
    std::optional<std::string> clone_of;
    // The directory entry as the analysis found it (a link is its own entry, not its target).
    FileId file_id;
    // What the library that read it said, in its own words, when it had more to say than `error`. Last, so
    // that records built by position keep their meaning.
    std::optional<std::string> error_detail;
    // The dates the document keeps inside itself (a DOCX's core properties, a PDF's Info), which a copy
    // of the file does not reset; absent for plain text and wherever they cannot be read.
    std::optional<LocalDateTime> modified_in_document;
    std::optional<LocalDateTime> created_in_document;
    // Its place on its group's line of versions, 1 for the earliest; absent when nothing tells the order.
    std::optional<int> version;
    std::optional<Nearest> nearest;
    // Absent when the file could not be looked at, and for records built by hand.
    std::optional<FileStamp> stamp;

    std::string name() const { return path.filename().string(); }
    bool readable() const;
    bool is_clone() const { return clone_of.has_value(); }
    std::string saved_date() const { return saved_at ? saved_at->date_text() : std::string(); }
};

using DocumentPtr = std::shared_ptr<Document>;

struct Group {
    std::string label;
    std::vector<DocumentPtr> documents;
    std::optional<double> avg_similarity;
    // The member proposed as the final version (null when nothing tells which it is), and why, in Spanish.
    DocumentPtr final;
    std::string final_reason;

    std::size_t size() const { return documents.size(); }
};

// Why the search for documents passed over something that could have held documents. Hidden files, lock
// files, other extensions and the program's own output folders are left out on purpose and are none of
// these.
enum class SkipReason {
    folder_unreadable,    // a subfolder that may not be listed
    folder_vanished,      // a subfolder removed or replaced while the search ran
    file_unreachable,     // a file whose kind or size the system would not tell
    file_too_large,       // over the size limit (MAX_FILE_BYTES)
    path_too_long,        // longer than the system accepts
    link_outside_folder,  // a link to a file outside the analysed folder
    broken_link,          // a link whose target does not exist
    not_a_regular_file,   // a device, pipe or socket with a document's name
    link_to_included,     // a link to a document the analysis reads under its own name
};

struct SkippedPath {
    std::filesystem::path path;
    SkipReason reason;

    bool operator==(const SkippedPath&) const = default;
};

// One edge of the maximum spanning forest of the similarity graph: two documents (indices into
// `readable_docs`) and their similarity.
struct SimilarityEdge {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    float similarity = 0.0f;

    bool operator==(const SimilarityEdge&) const = default;
};

// A sum of similarities that does not depend on the order of its terms: each is taken as a whole number of
// 2^-90ths (exactly, for any similarity larger than 2^-67 in size) and added as an integer, so a group's
// average comes out the same to the last bit whichever way its pairs were visited.
class SimilaritySum {
public:
    void add(float similarity) { add(static_cast<double>(similarity)); }
    void add(double similarities) { fixed_ += static_cast<Fixed>(std::ldexp(similarities, kFractionBits)); }
    SimilaritySum& operator+=(const SimilaritySum& other) {
        fixed_ += other.fixed_;
        return *this;
    }
    double value() const { return std::ldexp(static_cast<double>(fixed_), -kFractionBits); }
    bool operator==(const SimilaritySum&) const = default;

private:
    // 90 bits of fraction leave 37 for the whole part: room for 2^36 similarities of at most 1.
    static constexpr int kFractionBits = 90;
    __extension__ using Fixed = __int128;
    Fixed fixed_ = 0;
};

// The similarities of an analysis, kept in a size that grows with the documents and not with their square:
// enough to group them again at any threshold from `floor` up, with each member's similarity exactly, and
// each group's average to its last place, as if every pair had been kept. Documents are indices into
// `readable_docs`.
struct SimilarityGraph {
    // The lowest threshold the graph can group at.
    float floor = 0.0f;
    // A maximum spanning forest of the pairs at or above `floor`, strongest first (equal similarities by
    // their documents' indices): the groups at any threshold are the components of its edges at or above
    // it.
    std::vector<SimilarityEdge> forest;
    // By forest edge: the sum of the similarities of the pairs of documents it is the first to join, when
    // the edges are taken strongest first. A group's pairs add up to the sum over its own edges.
    std::vector<SimilaritySum> joined_pair_sums;
    // By document: its highest similarity with any other.
    std::vector<float> best;

    std::size_t size() const { return best.size(); }
};

// The documents below a folder that has none of its own, and how many of its subfolders hold them.
struct DocumentsBelow {
    std::size_t documents = 0;
    std::size_t folders = 0;

    bool operator==(const DocumentsBelow&) const = default;
};

// The sentence model an analysis was made with, as its own files describe it: a cache may hold other files
// under the name the program looks for.
struct LoadedModel {
    // The name its files give themselves, else the folder it was found under.
    std::string name;
    std::size_t layers = 0;
    std::size_t dimension = 0;
    std::uint64_t weights_bytes = 0;
    // Its weights are byte for byte those of the revision the program was checked against.
    bool pinned = false;
};

// Two contents the user said are not versions of each other, by the digests of their texts
// (Document::text_hash), so that a document renamed or moved is still known. No group holds a document of
// the one and a document of the other; equal digests keep every two documents of that text apart.
struct ApartPair {
    std::string first;
    std::string second;

    bool operator==(const ApartPair&) const = default;
};

struct AnalysisResult {
    std::filesystem::path folder;
    std::vector<Group> groups;
    std::vector<DocumentPtr> singletons;
    std::vector<DocumentPtr> unreadable;
    // What the search passed over, in path order, so that a result never looks complete when it is not.
    std::vector<SkippedPath> skipped_paths;
    std::string backend;
    // The intelligent (semantic) engine was asked for but is not available here, so `backend` is the one
    // that replaced it.
    bool semantic_unavailable = false;
    // Why, when a copy of the model was there but was refused (damaged, cut short, or giving vectors that
    // are no vectors); empty when it is simply not on this computer.
    std::string semantic_unavailable_reason;
    // Set when the folder, analysed without its subfolders, had no document of its own: what its
    // subfolders hold, so the user can be offered to include them instead of being told nothing is there.
    std::optional<DocumentsBelow> below;
    // The sentence model behind a semantic `backend`; absent for an engine without one.
    std::optional<LoadedModel> model;
    double threshold = 0.0;
    // What re-grouping needs, without any n x n matrix; absent once the folder was organised.
    std::optional<SimilarityGraph> similarity_graph;
    std::vector<DocumentPtr> readable_docs;
    // The pairs the grouping kept apart, so that a re-grouping keeps them apart too.
    std::vector<ApartPair> kept_apart;

    // The documents in some group.
    std::size_t grouped_count() const;
    // The documents without a group: the unpaired and the unreadable.
    std::size_t ungrouped_count() const;
    std::size_t total_documents() const;
};

// What was transferred, taken from the source as it was opened: enough to tell later whether the file at
// either end is still the very same content.
struct ContentPrint {
    std::uint64_t size = 0;
    std::string sha256;
    // Modification time, nanoseconds since the epoch.
    std::int64_t mtime_ns = 0;

    bool operator==(const ContentPrint&) const = default;
};

// A document's place inside its group's folder when the folder puts the final version first: the final at
// the top, the versions before it in their own sub-folder, the identical copies in another. A document of a
// group without a proposed final, or organised in the flat layout, has no place.
enum class MovePlace { unplaced, final_version, earlier, identical_copy };

struct Move {
    std::filesystem::path source;
    std::filesystem::path dest;
    std::string group_label;
    // The source's entry as the analysis found it; unknown when the plan was not built from an analysis.
    FileId source_id;
    // For a move that was carried out or passed over: what its source held.
    std::optional<ContentPrint> content;
    // For a move carried out on a symbolic link (which travels as the content it leads to): what the link
    // said, so that an undo can make it again.
    std::optional<std::string> link_target;
    // And whose the link was: an undo run by an administrator gives the link it makes again that owner,
    // rather than its own.
    struct Owner {
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
    };
    std::optional<Owner> link_owner;
    // Where the final-first layout puts the document inside its group's folder; unplaced otherwise.
    MovePlace place = MovePlace::unplaced;

    // The same step: the same source to the same place in the same group. What was learnt about the files
    // on the way (their identity, their content) describes the step and does not make it another.
    bool operator==(const Move& other) const {
        return source == other.source && dest == other.dest && group_label == other.group_label;
    }
};

// How each group's folder is laid out: every member side by side (flat, the default), or the proposed final
// version at the top with the earlier versions and the identical copies in two sub-folders of their own.
enum class OrganizeLayout { flat, final_first };

// Whether organising leaves the originals where they are or takes them away.
enum class TransferMode { copy, move };
// Copy: the mode that can never take a document from where the user keeps it.
inline constexpr TransferMode DEFAULT_TRANSFER_MODE = TransferMode::copy;

// A document the user left where it is: by itself, or with the whole group it is in.
enum class LeftOutBy { document, group };

struct LeftOut {
    std::filesystem::path path;
    LeftOutBy by = LeftOutBy::document;
    // The folder its group would have had; empty for a document without a group.
    std::string group;

    bool operator==(const LeftOut&) const = default;
};

// A document the user took out of its group: it is organised as the documents without a group are.
struct TakenOut {
    std::filesystem::path path;
    // The folder of the group it was taken out of, as proposed.
    std::string group;

    bool operator==(const TakenOut&) const = default;
};

// A group's folder under the name the user chose instead of the proposed one.
struct ChosenFolder {
    std::string proposed;
    std::string chosen;

    bool operator==(const ChosenFolder&) const = default;
};

struct OrganizePlan {
    std::filesystem::path base_dir;
    std::vector<Move> moves;
    TransferMode mode = DEFAULT_TRANSFER_MODE;
    // What the user decided against the proposal, for the question and the report: the moves already
    // follow it.
    std::vector<LeftOut> left_out;
    std::vector<TakenOut> taken_out;
    std::vector<ChosenFolder> chosen_folders;
    // How the group folders are laid out; the moves already follow it, the report names it.
    OrganizeLayout layout = OrganizeLayout::flat;

    std::size_t count() const { return moves.size(); }
};

struct OrganizeResult {
    // How the run carried the documents: the plan's mode.
    TransferMode mode = DEFAULT_TRANSFER_MODE;
    std::vector<Move> done;
    std::vector<std::pair<Move, std::string>> failed;
    std::vector<Move> skipped;
    std::vector<std::filesystem::path> pruned_dirs;
    // Folders this run created inside the output folder, parents first.
    std::vector<std::filesystem::path> created_dirs;
    // Done moves whose planned name the destination's file system refused, so that a valid one was used:
    // each with the name that was planned.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed;
    // Done moves that arrived as new files (copies, or moves across disks) owned by this user instead of the
    // document's owner, who could not be kept without an administrator's rights: where each lies now.
    std::vector<std::filesystem::path> owner_not_kept;
    // The record written while the run went on; removed once the report holds everything it said.
    std::optional<std::filesystem::path> journal_path;
    std::optional<std::filesystem::path> report_path;
    // The dated name the report this run replaced is kept under: what an earlier run did, to undo it.
    std::optional<std::filesystem::path> previous_report;
    // Why the report could not be written, when it could not.
    std::optional<std::string> report_error;
    // The run was asked to stop and left the moves after `done`, `failed` and `skipped` untried.
    bool stopped = false;
    // How many moves the stop left untried: their documents were neither copied nor moved.
    std::size_t untried = 0;
};

}  // namespace tramelo::core
