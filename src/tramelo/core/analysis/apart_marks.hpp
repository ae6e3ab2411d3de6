#pragma once
// What the user said about pairs of documents that look alike and are not versions of each other, kept per
// analysed folder in the user's data folder (never in the analysed folder itself), so every later analysis
// of that folder keeps them apart (AnalyzeOptions::kept_apart).
//
// A document is known by the digest of its extracted text, the one clones are told by: renamed, moved, or
// saved again without a change to its text, it is still the document the user marked; once its text
// changes it is another version, and the mark no longer speaks of it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// One mark, with where its two documents were last seen: shown when the marks are listed, never used to
// tell the documents.
struct ApartMark {
    ApartPair digests;
    std::filesystem::path first_path;
    std::filesystem::path second_path;
};

// The marks of one analysed folder.
struct ApartMarks {
    // The folder as resolve_path gives it: every way of naming it finds the same marks.
    std::filesystem::path folder;
    std::vector<ApartMark> marks;
    // Set when the file that held them could not be understood: it was set aside under another name, and
    // the marks start empty. In Spanish, for the user.
    std::optional<std::string> notice;
};

// Where the marks are kept: "tramelo" in the user's data folder ($XDG_DATA_HOME when absolute, else
// ~/.local/share). Throws FileSystemError when neither variable says where that is.
std::filesystem::path apart_marks_home();

// The file in `home` that holds the marks of `folder` (resolved): named by a digest of its path, which the
// file also holds so that a listing can show it.
std::filesystem::path apart_marks_file(const std::filesystem::path& home, const std::filesystem::path& folder);

// The marks of `folder`: none when it has none. A damaged or foreign file is set aside (renamed, never
// removed) with a notice; one that cannot be read is left as it is, with a notice too. Never throws for
// what it finds on disk.
ApartMarks load_apart_marks(const std::filesystem::path& folder, const std::filesystem::path& home);

// Writes the marks whole, to a private file (0600) in a private folder (0700), by a file of our own renamed
// over the old one once flushed: a crash leaves the old marks or the new ones. No marks removes the file.
// Throws FileSystemError.
void save_apart_marks(const ApartMarks& marks, const std::filesystem::path& home);

// Marks two documents as not versions of each other; false when they cannot be told apart by their texts
// (unreadable, or the same document) or are marked already, in either order.
bool add_apart_mark(ApartMarks& marks, const Document& first, const Document& second);

// Marks `document` apart from every other member of `group`, as one mark each; how many were new.
std::size_t add_apart_from_group(ApartMarks& marks, const Document& document, const Group& group);

// Removes the mark between two contents, in either order; false when there was none.
bool remove_apart_mark(ApartMarks& marks, const ApartPair& digests);

// Removes the marks of `folder` from `home`; how many it held (0 for none, or for a file that could not be
// understood, which goes too). Throws FileSystemError when the file cannot be removed.
std::size_t forget_apart_marks(const std::filesystem::path& folder, const std::filesystem::path& home);

// The marks of every analysed folder that has some, by folder; damaged files are skipped, untouched.
std::vector<ApartMarks> all_apart_marks(const std::filesystem::path& home);

// What the analysis needs of them.
std::vector<ApartPair> apart_pairs(const ApartMarks& marks);

// What an analysis of `folder` keeps apart, read from the user's data folder: nothing when there is none to
// read. Where the marks' file could not be understood, `notice` (when given) receives what load_apart_marks
// said of it.
std::vector<ApartPair> kept_apart_for(const std::filesystem::path& folder, std::optional<std::string>* notice = nullptr);

}  // namespace tramelo::core
