// Word-level comparison of two texts.
//
// The alignment is written here rather than taken from a general diff library: such a library aligns the
// whole texts with Myers' algorithm, whose time grows with the product of the length and the number of
// differences, so two unrelated texts of a megabyte (170 000 words and as many differences) would take
// minutes and, without the linear-space variant, gigabytes. Here words become numbers and the alignment
// goes in steps that each cost about the length of what they look at:
//   1. the words both stretches begin and end with are matched at once;
//   2. a stretch small enough (n × m up to ComparisonOptions::exact_cells) is aligned exactly, by the
//      longest common subsequence;
//   3. a larger one is searched for the fewest edits that turn one side into the other (Myers' greedy
//      algorithm), given up past the edits a budget pays for;
//   4. failing that, it is cut at the words that occur once in each side (patience anchors: the longest run of
//      them in the same order on both sides), or failing those at the longest run of equal words around the
//      rarest word both sides share (as a histogram diff does); each piece between two anchors goes back to
//      step 1.
// Two versions of a document share most of their rare words, so a few edits cost little more than reading
// the texts. The work is capped: past a budget proportional to the texts' length a stretch still unaligned
// is reported as removed whole and added whole, and the result says it is not exact.
#include "tramelo/core/analysis/comparison.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/paths.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

// What separates a word from the one before it.
enum class Break : std::uint8_t { none, space, paragraph };

constexpr std::string_view BREAK_TEXT[] = {"", " ", "\n\n"};

struct Word {
    std::uint32_t begin;
    std::uint32_t size;
    std::uint32_t paragraph;
    Break before;
};

struct Words {
    std::string arena;  // the words one after another, without separators
    std::vector<Word> list;
    std::size_t paragraphs = 0;

    std::string_view at(std::size_t i) const { return std::string_view(arena).substr(list[i].begin, list[i].size); }
};

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compatibility forms folded, so that the ligature a PDF keeps ("ﬁ") or a no-break space compare as what
// the Word document that made it wrote.
std::string folded(std::string_view line) {
    if (is_ascii(line)) {
        return std::string(line);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(line);
    }
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<std::int32_t>(line.size())));
    const icu::UnicodeString normal = nfkc->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(line);
    }
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool is_blank(std::string_view line) {
    for (std::size_t at = 0; at < line.size();) {
        if (!detail::is_space_char(utf8::next(line, at))) {
            return false;
        }
    }
    return true;
}

// A line as a running header or footer is recognised on every page: spaces collapsed, every run of digits
// one "#", so "Página 3 de 12" and "Página 4 de 12" are the same line.
std::string running_key(std::string_view line) {
    std::string key;
    bool in_space = true;
    bool in_digits = false;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = at;
        const char32_t c = utf8::next(line, at);
        if (detail::is_space_char(c)) {
            in_space = true;
            in_digits = false;
            continue;
        }
        if (in_space && !key.empty()) {
            key += ' ';
        }
        in_space = false;
        if (c >= '0' && c <= '9') {
            if (!in_digits) {
                key += '#';
            }
            in_digits = true;
            continue;
        }
        in_digits = false;
        key.append(line.substr(start, at - start));
    }
    return key;
}

// How many non-blank lines at the top and at the bottom of a page may be its header or footer.
constexpr std::size_t RUNNING_ZONE = 3;

using PageLines = std::vector<std::vector<std::string_view>>;

// For each page, which of its lines are running headers or footers: lines at the top or bottom of most
// pages (of at least two) that read the same there, the page number aside.
std::vector<std::vector<bool>> running_lines(const PageLines& pages) {
    std::vector<std::vector<bool>> running(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        running[p].assign(pages[p].size(), false);
    }
    if (pages.size() < 2) {
        return running;
    }
    // Each page's zone: its first and last few non-blank lines, and their keys.
    std::vector<std::vector<std::pair<std::size_t, std::string>>> zones(pages.size());
    std::unordered_map<std::string, std::size_t> pages_with;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::vector<std::size_t> filled;
        for (std::size_t i = 0; i < pages[p].size(); ++i) {
            if (!is_blank(pages[p][i])) {
                filled.push_back(i);
            }
        }
        std::set<std::string> keys;
        for (std::size_t k = 0; k < filled.size(); ++k) {
            if (k < RUNNING_ZONE || k + RUNNING_ZONE >= filled.size()) {
                std::string key = running_key(pages[p][filled[k]]);
                if (keys.insert(key).second) {
                    ++pages_with[key];
                }
                zones[p].emplace_back(filled[k], std::move(key));
            }
        }
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (const auto& [line, key] : zones[p]) {
            const std::size_t count = pages_with[key];
            if (count >= 2 && count * 2 > pages.size()) {
                running[p][line] = true;
            }
        }
    }
    return running;
}

bool is_letter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool starts_lower(std::string_view word) {
    std::size_t at = 0;
    return !word.empty() && u_islower(static_cast<UChar32>(utf8::next(word, at))) != 0;
}

constexpr std::string_view SOFT_HYPHEN = "\xC2\xAD";
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

constexpr std::string_view HYPHENS[] = {"-", "\xE2\x80\x90"};  // hyphen-minus, hyphen

// The size of the hyphen `word` ends with when it is a word split at a line's end ("docu-"), else 0.
std::size_t split_hyphen(std::string_view word) {
    for (const std::string_view hyphen : HYPHENS) {
        if (word.size() > hyphen.size() && word.ends_with(hyphen)) {
            // The character before the hyphen must be a letter: "3-" or "--" end no split word.
            const std::string_view stem = word.substr(0, word.size() - hyphen.size());
            std::size_t at = stem.size() - 1;
            while (at > 0 && (static_cast<unsigned char>(stem[at]) & 0xC0) == 0x80) {
                --at;
            }
            std::size_t cursor = at;
            return is_letter(utf8::next(stem, cursor)) ? hyphen.size() : 0;
        }
    }
    return 0;
}

// The text's words with what separates each from the one before, its running headers and footers left out
// and the words split at a line's end joined.
Words words_of(std::string_view text, TextLayout layout, const WorkWatch& watch) {
    PageLines pages;
    for (const std::string_view page : split(text, '\f')) {
        std::vector<std::string_view> lines = split(page, '\n');
        for (std::string_view& line : lines) {
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
        }
        pages.push_back(std::move(lines));
    }
    const std::vector<std::vector<bool>> running = running_lines(pages);

    Words words;
    words.arena.reserve(text.size());
    Break pending = Break::none;
    // The last word ended its line with a hyphen (of this size) that may split it; a soft hyphen always does.
    std::size_t hyphen = 0;
    bool soft_hyphen = false;
    std::size_t lines_read = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (p > 0 && !words.list.empty()) {
            pending = Break::paragraph;
        }
        for (std::size_t l = 0; l < pages[p].size(); ++l) {
            if (++lines_read % 4096 == 0) {
                watch.check();
            }
            if (running[p][l]) {
                continue;
            }
            const std::string line = folded(pages[p][l]);
            if (is_blank(line)) {
                if (!words.list.empty()) {
                    pending = Break::paragraph;
                }
                hyphen = 0;
                soft_hyphen = false;
                continue;
            }
            if (!words.list.empty()) {
                pending = std::max(pending, layout == TextLayout::line_paragraphs ? Break::paragraph : Break::space);
            }
            bool first_of_line = true;
            std::size_t at = 0;
            while (at < line.size()) {
                // One word: the characters up to the next space, without soft hyphens.
                std::string word;
                bool ends_soft = false;
                while (at < line.size()) {
                    const std::size_t start = at;
                    const char32_t c = utf8::next(line, at);
                    // The replacement character stands where a PDF's font gave no text for a glyph, most
                    // often the space between two words: it is no text to compare, and words must not run
                    // together over it.
                    if (detail::is_space_char(c) || c == REPLACEMENT_CHARACTER) {
                        if (!word.empty()) {
                            break;
                        }
                        continue;
                    }
                    const std::string_view piece = std::string_view(line).substr(start, at - start);
                    ends_soft = piece == SOFT_HYPHEN;
                    if (!ends_soft) {
                        word.append(piece);
                    }
                }
                if (word.empty()) {
                    continue;
                }
                const bool joins = first_of_line && layout == TextLayout::blank_line_paragraphs &&
                                   (soft_hyphen || (hyphen > 0 && starts_lower(word)));
                if (joins) {
                    words.arena.resize(words.arena.size() - hyphen);
                    words.arena += word;
                    words.list.back().size = static_cast<std::uint32_t>(words.list.back().size - hyphen + word.size());
                } else {
                    if (words.list.size() >= MAX_COMPARED_WORDS) {
                        throw InvalidValueError(
                            "el texto tiene más de 5 millones de palabras, demasiadas para compararlo palabra a "
                            "palabra");
                    }
                    if (pending == Break::paragraph || words.list.empty()) {
                        ++words.paragraphs;
                    }
                    words.list.push_back(Word{static_cast<std::uint32_t>(words.arena.size()),
                                              static_cast<std::uint32_t>(word.size()),
                                              static_cast<std::uint32_t>(words.paragraphs - 1), pending});
                    words.arena += word;
                }
                pending = Break::space;
                first_of_line = false;
                hyphen = 0;
                soft_hyphen = ends_soft;
                if (!ends_soft) {
                    hyphen = split_hyphen(words.at(words.list.size() - 1));
                }
            }
        }
    }
    return words;
}

// Cuts stretches of two word sequences (as numbers) into matched pairs, step by step as the file's opening
// comment describes.
class Aligner {
public:
    Aligner(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t vocabulary,
            const ComparisonOptions& options)
        : a_(a),
          b_(b),
          options_(options),
          slots_(vocabulary),
          work_left_(16 * (a.size() + b.size()) + (std::size_t{1} << 20)) {}

    // The matched pairs (index in a, index in b), increasing in both.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> align() {
        stack_.push_back(Stretch{0, static_cast<std::uint32_t>(a_.size()), 0, static_cast<std::uint32_t>(b_.size())});
        while (!stack_.empty()) {
            options_.watch.check();
            const Stretch s = stack_.back();
            stack_.pop_back();
            take(s);
        }
        std::sort(matches_.begin(), matches_.end());
        return std::move(matches_);
    }

    bool exact() const { return exact_; }

private:
    struct Stretch {
        std::uint32_t a0, a1, b0, b1;
    };
    struct Slot {
        std::uint32_t stamp = 0;
        std::uint32_t count_a = 0;
        std::uint32_t count_b = 0;
        std::uint32_t position_b = 0;  // of a word that occurs once on each side
    };

    void take(Stretch s) {
        while (s.a0 < s.a1 && s.b0 < s.b1 && a_[s.a0] == b_[s.b0]) {
            matches_.emplace_back(s.a0++, s.b0++);
        }
        while (s.a0 < s.a1 && s.b0 < s.b1 && a_[s.a1 - 1] == b_[s.b1 - 1]) {
            matches_.emplace_back(--s.a1, --s.b1);
        }
        const std::size_t n = s.a1 - s.a0;
        const std::size_t m = s.b1 - s.b0;
        if (n == 0 || m == 0) {
            return;
        }
        if (n * m <= options_.exact_cells && n * m <= cells_left_) {
            cells_left_ -= n * m;
            common_subsequence(s);
            return;
        }
        if (shortest_edits(s)) {
            return;
        }
        if (work_left_ < n + m) {
            exact_ = false;
            return;
        }
        work_left_ -= n + m;
        const auto anchors = find_anchors(s);
        std::uint32_t a0 = s.a0;
        std::uint32_t b0 = s.b0;
        for (const auto& [i, j] : anchors) {
            stack_.push_back(Stretch{a0, i, b0, j});
            matches_.emplace_back(i, j);
            a0 = i + 1;
            b0 = j + 1;
        }
        if (!anchors.empty()) {
            stack_.push_back(Stretch{a0, s.a1, b0, s.b1});
        }
    }

    // Myers' greedy search for the fewest removals and additions that turn one side into the other, given
    // up past as many edits as the remaining budget pays for: exact and fast when two long stretches differ
    // in a few words, which is what versions of one document do. Keeps each round's furthest points to
    // trace the path back, so its memory grows with the square of the edits, which the budget also bounds.
    bool shortest_edits(const Stretch& s) {
        const std::ptrdiff_t n = s.a1 - s.a0;
        const std::ptrdiff_t m = s.b1 - s.b0;
        const std::ptrdiff_t most = std::min<std::ptrdiff_t>(
            {MAX_SEARCHED_EDITS, n + m, static_cast<std::ptrdiff_t>(search_left_ / static_cast<std::size_t>(n + m))});
        std::vector<std::vector<std::ptrdiff_t>> rounds;  // round d: furthest x on diagonal k, at k + d
        std::vector<std::ptrdiff_t> furthest(static_cast<std::size_t>(2 * most + 3), 0);
        const std::ptrdiff_t centre = most + 1;
        for (std::ptrdiff_t d = 0; d <= most; ++d) {
            search_left_ -= std::min(search_left_, static_cast<std::size_t>(n + m));
            if ((d & 63) == 63) {
                options_.watch.check();
            }
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x = k == -d || (k != d && furthest[centre + k - 1] < furthest[centre + k + 1])
                                       ? furthest[centre + k + 1]
                                       : furthest[centre + k - 1] + 1;
                std::ptrdiff_t y = x - k;
                while (x < n && y < m && a_[s.a0 + x] == b_[s.b0 + y]) {
                    ++x;
                    ++y;
                }
                furthest[centre + k] = x;
                if (x >= n && y >= m) {
                    rounds.emplace_back(furthest.begin() + (centre - d), furthest.begin() + (centre + d + 1));
                    trace_back(s, rounds, d);
                    return true;
                }
            }
            rounds.emplace_back(furthest.begin() + (centre - d), furthest.begin() + (centre + d + 1));
        }
        return false;
    }

    void trace_back(const Stretch& s, const std::vector<std::vector<std::ptrdiff_t>>& rounds, std::ptrdiff_t edits) {
        std::ptrdiff_t x = s.a1 - s.a0;
        std::ptrdiff_t y = s.b1 - s.b0;
        const auto match_back_to = [&](std::ptrdiff_t to_x, std::ptrdiff_t to_y) {
            while (x > to_x && y > to_y) {
                --x;
                --y;
                matches_.emplace_back(static_cast<std::uint32_t>(s.a0 + x), static_cast<std::uint32_t>(s.b0 + y));
            }
        };
        for (std::ptrdiff_t d = edits; d > 0; --d) {
            const std::vector<std::ptrdiff_t>& before = rounds[static_cast<std::size_t>(d - 1)];
            const auto at = [&](std::ptrdiff_t k) { return before[static_cast<std::size_t>(k + d - 1)]; };
            const std::ptrdiff_t k = x - y;
            const std::ptrdiff_t from_k = k == -d || (k != d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
            const std::ptrdiff_t from_x = at(from_k);
            const std::ptrdiff_t from_y = from_x - from_k;
            // The common run after the edit, then the edit itself.
            match_back_to(from_k == k + 1 ? from_x : from_x + 1, from_k == k + 1 ? from_y + 1 : from_y);
            x = from_x;
            y = from_y;
        }
        match_back_to(0, 0);
    }

    // Pairs of equal words to cut the stretch at, increasing in both: the words that occur once on each side
    // (of those, the longest run in the same order on both sides) or, when there is none, the longest run
    // of equal words around the rarest word the two sides share.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> find_anchors(const Stretch& s) {
        if (++stamp_ == 0) {
            for (Slot& slot : slots_) {
                slot.stamp = 0;
            }
            stamp_ = 1;
        }
        for (std::uint32_t i = s.a0; i < s.a1; ++i) {
            Slot& slot = slots_[a_[i]];
            if (slot.stamp != stamp_) {
                slot = Slot{stamp_, 0, 0, 0};
            }
            ++slot.count_a;
        }
        for (std::uint32_t j = s.b0; j < s.b1; ++j) {
            Slot& slot = slots_[b_[j]];
            if (slot.stamp != stamp_) {
                slot = Slot{stamp_, 0, 0, 0};
            }
            ++slot.count_b;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t j = s.b0; j < s.b1; ++j) {
            Slot& slot = slots_[b_[j]];
            if (slot.count_a == 1 && slot.count_b == 1) {
                slot.position_b = j;
            }
        }
        for (std::uint32_t i = s.a0; i < s.a1; ++i) {
            const Slot& slot = slots_[a_[i]];
            if (slot.count_a == 1 && slot.count_b == 1) {
                pairs.emplace_back(i, slot.position_b);
            }
        }
        if (pairs.empty()) {
            pairs = rarest_shared_pairs(s);
        }
        return longest_increasing(pairs);
    }

    // The longest run of equal words around an occurrence of the word both sides share that is rarest on
    // them, tried at every pairing of its occurrences (as a histogram diff does). None when even that word
    // is too common: the stretch is then shown replaced whole.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rarest_shared_pairs(const Stretch& s) {
        std::uint32_t rarest = 0;
        std::uint32_t fewest = UINT32_MAX;
        for (std::uint32_t j = s.b0; j < s.b1; ++j) {
            const Slot& slot = slots_[b_[j]];
            if (slot.count_a > 0 && slot.count_a + slot.count_b < fewest) {
                fewest = slot.count_a + slot.count_b;
                rarest = b_[j];
            }
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        if (fewest == UINT32_MAX) {
            return pairs;
        }
        if (std::min(slots_[rarest].count_a, slots_[rarest].count_b) > MAX_ANCHOR_REPEATS) {
            exact_ = false;
            return pairs;
        }
        std::vector<std::uint32_t> in_b;
        for (std::uint32_t j = s.b0; j < s.b1; ++j) {
            if (b_[j] == rarest) {
                in_b.push_back(j);
            }
        }
        std::uint32_t best_a = 0;
        std::uint32_t best_b = 0;
        std::uint32_t best_size = 0;
        for (std::uint32_t i = s.a0; i < s.a1; ++i) {
            if (a_[i] != rarest) {
                continue;
            }
            for (const std::uint32_t j : in_b) {
                std::uint32_t start_a = i;
                std::uint32_t start_b = j;
                while (start_a > s.a0 && start_b > s.b0 && a_[start_a - 1] == b_[start_b - 1]) {
                    --start_a;
                    --start_b;
                }
                std::uint32_t size = 0;
                while (start_a + size < s.a1 && start_b + size < s.b1 && a_[start_a + size] == b_[start_b + size]) {
                    ++size;
                }
                work_left_ -= std::min<std::size_t>(work_left_, size);
                if (size > best_size) {
                    best_a = start_a;
                    best_b = start_b;
                    best_size = size;
                }
            }
        }
        for (std::uint32_t k = 0; k < best_size; ++k) {
            pairs.emplace_back(best_a + k, best_b + k);
        }
        return pairs;
    }

    // The longest subsequence of `pairs` (increasing in their first) that also increases in the second.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> longest_increasing(
        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
        std::vector<std::size_t> tails;  // index in pairs of the smallest tail of each length
        std::vector<std::size_t> before(pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                             [&](std::size_t t, std::uint32_t j) { return pairs[t].second < j; });
            before[k] = at == tails.begin() ? SIZE_MAX : *(at - 1);
            if (at == tails.end()) {
                tails.push_back(k);
            } else {
                *at = k;
            }
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> run;
        for (std::size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k]) {
            run.push_back(pairs[k]);
        }
        std::reverse(run.begin(), run.end());
        return run;
    }

    // The exact longest common subsequence of a small stretch; on ties a word of a is left out before one
    // of b, so removals come before additions.
    void common_subsequence(const Stretch& s) {
        const std::size_t n = s.a1 - s.a0;
        const std::size_t m = s.b1 - s.b0;
        enum : std::uint8_t { DIAGONAL, SKIP_A, SKIP_B };
        std::vector<std::uint8_t> step(n * m);
        std::vector<std::uint32_t> below(m + 1, 0);
        std::vector<std::uint32_t> row(m + 1, 0);
        for (std::size_t i = n; i-- > 0;) {
            row[m] = 0;
            for (std::size_t j = m; j-- > 0;) {
                if (a_[s.a0 + i] == b_[s.b0 + j]) {
                    row[j] = below[j + 1] + 1;
                    step[i * m + j] = DIAGONAL;
                } else if (below[j] >= row[j + 1]) {
                    row[j] = below[j];
                    step[i * m + j] = SKIP_A;
                } else {
                    row[j] = row[j + 1];
                    step[i * m + j] = SKIP_B;
                }
            }
            std::swap(row, below);
        }
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n && j < m) {
            switch (step[i * m + j]) {
                case DIAGONAL:
                    matches_.emplace_back(static_cast<std::uint32_t>(s.a0 + i), static_cast<std::uint32_t>(s.b0 + j));
                    ++i;
                    ++j;
                    break;
                case SKIP_A:
                    ++i;
                    break;
                default:
                    ++j;
                    break;
            }
        }
    }

    // A word that occurs more often than this on both sides is too common to cut a stretch at: its pairings
    // would be many and most of them wrong.
    static constexpr std::uint32_t MAX_ANCHOR_REPEATS = 64;
    // Past this many edits the search for the fewest would keep too many rounds in memory (8 MB here).
    static constexpr std::ptrdiff_t MAX_SEARCHED_EDITS = 1000;

    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    const ComparisonOptions& options_;
    std::vector<Slot> slots_;
    std::uint32_t stamp_ = 0;
    std::vector<Stretch> stack_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matches_;
    // Words looked at while cutting stretches, and word pairs aligned exactly: about a second of work on
    // two unrelated texts of a few megabytes, and far less than one on versions of one document.
    std::size_t work_left_;
    std::size_t cells_left_ = std::size_t{1} << 29;
    std::size_t search_left_ = options_.edit_search_work;
    bool exact_ = true;
};

}  // namespace

TextLayout layout_of(const std::filesystem::path& path) {
    // The readers of word processors' documents and of web pages give one paragraph per line.
    const std::string ext = ascii_lower(extension_of(path));
    const bool one_per_line = ext == ".docx" || ext == ".odt" || ext == ".ott" || ext == ".rtf" ||
                              ext == ".html" || ext == ".htm";
    return one_per_line ? TextLayout::line_paragraphs : TextLayout::blank_line_paragraphs;
}

std::string_view change_kind_name(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::equal:
            return "equal";
        case ChangeKind::removed:
            return "delete";
        case ChangeKind::added:
            return "insert";
    }
    return "equal";
}

Comparison compare_texts(std::string_view a, TextLayout layout_a, std::string_view b, TextLayout layout_b,
                         const ComparisonOptions& options) {
    const Words words_a = words_of(a, layout_a, options.watch);
    const Words words_b = words_of(b, layout_b, options.watch);

    // Each distinct word becomes a number, so aligning compares numbers.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(words_a.list.size() / 4 + words_b.list.size() / 4 + 16);
    const auto numbered = [&](const Words& words) {
        std::vector<std::uint32_t> ids(words.list.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ids[i] = numbers.try_emplace(words.at(i), static_cast<std::uint32_t>(numbers.size())).first->second;
        }
        return ids;
    };
    const std::vector<std::uint32_t> ids_a = numbered(words_a);
    const std::vector<std::uint32_t> ids_b = numbered(words_b);
    options.watch.check();

    Aligner aligner(ids_a, ids_b, numbers.size(), options);
    const auto matches = aligner.align();

    Comparison result;
    result.words_a = words_a.list.size();
    result.words_b = words_b.list.size();
    result.exact = aligner.exact();
    std::vector<std::size_t> kept_a(words_a.paragraphs, 0);
    std::vector<std::size_t> kept_b(words_b.paragraphs, 0);
    const auto emit = [&](ChangeKind kind, Break before, std::string_view word) {
        if (result.changes.empty() || result.changes.back().kind != kind) {
            result.changes.push_back(TextChange{kind, {}});
        }
        std::string& text = result.changes.back().text;
        text += BREAK_TEXT[static_cast<int>(before)];
        text += word;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    const auto emit_until = [&](std::size_t end_a, std::size_t end_b) {
        for (; i < end_a; ++i) {
            emit(ChangeKind::removed, words_a.list[i].before, words_a.at(i));
            ++result.removed_words;
        }
        for (; j < end_b; ++j) {
            emit(ChangeKind::added, words_b.list[j].before, words_b.at(j));
            ++result.added_words;
        }
    };
    for (const auto& [mi, mj] : matches) {
        emit_until(mi, mj);
        emit(ChangeKind::equal, std::max(words_a.list[i].before, words_b.list[j].before), words_b.at(j));
        ++kept_a[words_a.list[i].paragraph];
        ++kept_b[words_b.list[j].paragraph];
        ++i;
        ++j;
    }
    emit_until(words_a.list.size(), words_b.list.size());

    result.removed_paragraphs = static_cast<std::size_t>(std::count(kept_a.begin(), kept_a.end(), 0));
    result.added_paragraphs = static_cast<std::size_t>(std::count(kept_b.begin(), kept_b.end(), 0));
    const std::size_t total = result.words_a + result.words_b;
    result.similarity = total == 0 ? 1.0 : 2.0 * static_cast<double>(matches.size()) / static_cast<double>(total);
    return result;
}

Comparison compare_documents(const std::filesystem::path& a, const std::filesystem::path& b,
                             const ComparisonOptions& options) {
    const std::string text_a = extract_text(a);
    options.watch.check();
    const std::string text_b = extract_text(b);
    options.watch.check();
    return compare_texts(text_a, layout_of(a), text_b, layout_of(b), options);
}

std::string comparable_text(std::string_view text, TextLayout layout) {
    const Words words = words_of(text, layout, WorkWatch{});
    std::string out;
    for (std::size_t i = 0; i < words.list.size(); ++i) {
        out += BREAK_TEXT[static_cast<int>(words.list[i].before)];
        out += words.at(i);
    }
    return out;
}

std::vector<ChangeWord> words_of_change(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\n'; };
    std::vector<ChangeWord> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t word = at;
        while (word < text.size() && is_space(text[word])) {
            ++word;
        }
        std::size_t end = word;
        while (end < text.size() && !is_space(text[end])) {
            ++end;
        }
        if (end > word) {
            words.push_back({text.substr(at, word - at), text.substr(word, end - word)});
        }
        at = end;
    }
    return words;
}

}  // namespace tramelo::core
