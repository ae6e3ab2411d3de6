#pragma once
// What changed between two documents, word by word, in the text as Tramelo reads it. Layout is not a change:
// where a line breaks inside a paragraph, a word split by a hyphen at a line's end, how much space separates
// two words, compatibility forms (the ligature "ﬁ", a no-break space) and the headers, footers and page
// numbers a PDF repeats on every page all compare as nothing, so a DOCX and the PDF made from it show
// (almost) no change.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// How a reader's text marks its paragraphs: a Word document gives one paragraph a line; a PDF, a plain text
// or Markdown wrap a paragraph over several lines and leave a blank line (or a page break) between two.
enum class TextLayout { blank_line_paragraphs, line_paragraphs };

// The layout of the text the reader for `path` gives, by its extension.
TextLayout layout_of(const std::filesystem::path& path);

enum class ChangeKind { equal, removed, added };

// "equal", "delete" or "insert": the names scripts read in the JSON.
std::string_view change_kind_name(ChangeKind kind);

// A run of words that both texts share, or that only the first (removed) or only the second (added) has.
// The text starts with the whitespace that separates it from the run before (none at the very start).
struct TextChange {
    ChangeKind kind;
    std::string text;
};

// The words of two texts set against each other. The equal and removed runs, in order, spell the first text
// as compared, and the equal and added runs the second, up to whitespace: every run of whitespace is one
// space or, between paragraphs, one blank line ("\n\n"), and a run both share carries the stronger of the
// two texts' breaks before each word. "As compared" is comparable_text's: the text read, its running
// headers and footers left out, words split at a line's end joined, compatibility forms folded (NFKC).
struct Comparison {
    std::vector<TextChange> changes;
    std::size_t words_a = 0;
    std::size_t words_b = 0;
    std::size_t added_words = 0;
    std::size_t removed_words = 0;
    // Paragraphs whose every word is new in the second text, or gone from the first.
    std::size_t added_paragraphs = 0;
    std::size_t removed_paragraphs = 0;
    // The share of words the two texts have in common: 2 × equal words / (words of A + words of B); 1 for
    // two texts without words.
    double similarity = 1.0;
    // False when the work cap was reached, or a long stretch shared only words too common to align it by:
    // some stretch that the texts may partly share is then shown as removed whole and added whole, which
    // never hides a change, only shows more than changed.
    bool exact = true;

    bool changed() const { return added_words + removed_words > 0; }
};

struct ComparisonOptions {
    // A stop request ends the comparison at its next check with CancelledError.
    WorkWatch watch;
    // A stretch of changed words where n × m is at most this is aligned exactly (longest common subsequence).
    std::size_t exact_cells = std::size_t{1} << 22;
    // Words stepped over, in all, while searching larger stretches for the fewest edits (a few tenths of a
    // second); a stretch the budget cannot settle is cut at the words both sides share first.
    std::size_t edit_search_work = std::size_t{200} << 20;
};

// A text with more words than this is refused (InvalidValueError): its words alone would take hundreds of
// megabytes before any comparing.
inline constexpr std::size_t MAX_COMPARED_WORDS = 5'000'000;

// A word of a change's text and the whitespace before it ("" at the very start, " " or "\n\n").
struct ChangeWord {
    std::string_view space;
    std::string_view word;
};

// The words of a change's text, in order; views into `text`.
std::vector<ChangeWord> words_of_change(std::string_view text);

// Compares two texts as readers give them.
Comparison compare_texts(std::string_view a, TextLayout layout_a, std::string_view b, TextLayout layout_b,
                         const ComparisonOptions& options = {});

// Reads both documents with their readers (whose Spanish errors it lets through) and compares their text.
Comparison compare_documents(const std::filesystem::path& a, const std::filesystem::path& b,
                             const ComparisonOptions& options = {});

// The text as compared: its words with one space between them and a blank line between paragraphs.
std::string comparable_text(std::string_view text, TextLayout layout);

}  // namespace tramelo::core
