// Group labels, the folder-name clean-up and destination file names. Nothing here touches the disk.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/paths.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

// A shorter word may stand inside a label, between words the names share, but never at either end.
constexpr std::size_t MIN_TOKEN_CHARS = 3;
constexpr std::size_t MAX_LABEL_WORDS = 6;
// When the names share no word the label falls back to the most frequent tokens, this many.
constexpr std::size_t MAX_FALLBACK_TOKENS = 2;
constexpr int32_t MAX_LABEL_CHARS = 60;

// Words that join others: inside a label between shared words («Contrato de alquiler»), never alone or at
// either end. Compared after case folding, exactly: a word spelled with a decomposed accent is another word.
constexpr std::array<std::string_view, 15> STOPWORDS = {
    "and", "con", "de", "del", "el", "la", "las", "los", "of", "para", "por", "sin", "the", "una", "y",
};

// Words never in a label: they say what kind of copy or version a file is rather than what it is about, or
// they are Tramelo's own words, and a group folder named with them would pass for one of its own folders
// («Suelto» beside «Únicos», «Otra» from «(otra copia)»). Compared as STOPWORDS are.
constexpr std::array<std::string_view, 32> BLOCKED = {
    "borrador", "clon",     "clones",     "copia",      "copy",     "definitivo", "doc",   "documento",
    "draft",    "final",    "grupo",      "legible",    "legibles", "new",        "nueva", "nuevo",
    "omitido",  "omitidos", "organizada", "organizado", "otra",     "otro",       "rev",   "revisada",
    "revisado", "suelto",   "sueltos",    "tramelo",    "version",  "versión",    "único", "únicos",
};

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

// Characters that cannot stand in a folder name on some platform: the reserved punctuation of Windows
// and every control character below the space.
bool is_invalid(UChar32 c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return c >= 0 && c <= 0x1F;
    }
}

bool is_separator(UChar32 c) {
    return is_white_space(c) || c == '_' || c == '-' || c == '.' || c == '(' || c == ')' ||
           (c >= '0' && c <= '9');
}

std::vector<UChar32> code_points(const icu::UnicodeString& s) {
    std::vector<UChar32> out;
    out.reserve(static_cast<std::size_t>(s.length()));
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.push_back(c);
        i += U16_LENGTH(c);
    }
    return out;
}

std::string to_utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool is_digit(UChar32 c) {
    return u_isdigit(c) != 0;
}

// "2024", "3.5", "v2", "V10", "v2.1", "rev3": a number or a version says which copy a file is, not what it
// is.
bool is_number_or_version(const icu::UnicodeString& key) {
    int32_t start = 0;
    if (key.startsWith(icu::UnicodeString(u"rev"))) {
        start = 3;
    } else if (key.startsWith(icu::UnicodeString(u"v"))) {
        start = 1;
    }
    bool digit = false;
    for (int32_t i = start; i < key.length(); ++i) {
        const char16_t c = key.charAt(i);
        if (is_digit(c)) {
            digit = true;
        } else if (c != '.') {
            return false;
        }
    }
    return digit;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, const std::string& key) {
    return std::find(words.begin(), words.end(), key) != words.end();
}

// Opening and closing brackets and quotes: «(copia)», "[2024]" and «Acta» hold words, not letters of them.
bool is_bracket(UChar32 c) {
    switch (u_charType(c)) {
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// Where the words of a name end: spaces, underscores, brackets, and full stops other than a decimal point,
// so that "acta.borrador" is two words and "v2.1" one. Any other punctuation stays inside its word as
// written: "Package::Stash", "Saint-Exupéry", "O'Donnell".
std::vector<bool> word_breaks(const std::vector<UChar32>& cps) {
    std::vector<bool> breaks(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const UChar32 c = cps[i];
        const bool decimal_point =
            c == '.' && i > 0 && i + 1 < cps.size() && is_digit(cps[i - 1]) && is_digit(cps[i + 1]);
        breaks[i] = is_white_space(c) || c == '_' || is_bracket(c) || (c == '.' && !decimal_point);
    }
    return breaks;
}

// The separators the frequency fallback has always used: digits among them, so "suelto04731" gives "suelto".
std::vector<bool> token_breaks(const std::vector<UChar32>& cps) {
    std::vector<bool> breaks(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        breaks[i] = is_separator(cps[i]);
    }
    return breaks;
}

struct Word {
    std::string written;  // as the name has it
    std::string key;      // case-folded, what names are compared by
    bool blocked = false;
    bool inner_only = false;  // a stop word or a short one
};

// The words of a file name's stem, punctuation at either end of each dropped ("-" alone is no word).
std::vector<Word> words_of(const std::filesystem::path& name,
                           std::vector<bool> (*breaks_of)(const std::vector<UChar32>&)) {
    const std::vector<UChar32> cps = code_points(icu::UnicodeString::fromUTF8(stem_of(name)));
    const std::vector<bool> breaks = breaks_of(cps);
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < cps.size()) {
        while (i < cps.size() && breaks[i]) {
            ++i;
        }
        std::size_t end = i;
        while (end < cps.size() && !breaks[end]) {
            ++end;
        }
        std::size_t first = i;
        std::size_t last = end;
        while (first < last && u_ispunct(cps[first])) {
            ++first;
        }
        while (last > first && u_ispunct(cps[last - 1])) {
            --last;
        }
        i = end;
        if (first == last) {
            continue;
        }
        icu::UnicodeString written;
        for (std::size_t k = first; k < last; ++k) {
            written.append(cps[k]);
        }
        icu::UnicodeString folded = written;
        folded.foldCase();
        Word w{to_utf8(written), to_utf8(folded)};
        w.blocked = listed(BLOCKED, w.key) || is_number_or_version(folded);
        w.inner_only =
            listed(STOPWORDS, w.key) || static_cast<std::size_t>(written.countChar32()) < MIN_TOKEN_CHARS;
        out.push_back(std::move(w));
    }
    return out;
}

// How a word is carried across a group: by how many members, and each way it is written with its count in the
// order first seen, so the most common form wins and the first seen breaks a tie.
struct Tally {
    std::size_t count = 0;  // every time a name has it
    std::size_t members = 0;
    bool inner_only = false;
    std::size_t last_member = SIZE_MAX;
    std::size_t first_seen = 0;
    std::vector<std::pair<std::string, std::size_t>> forms;

    void add(const Word& w, std::size_t member) {
        ++count;
        if (last_member != member) {
            last_member = member;
            ++members;
        }
        auto it =
            std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.first == w.written; });
        if (it == forms.end()) {
            forms.emplace_back(w.written, 1);
        } else {
            ++it->second;
        }
    }

    const std::string& written() const {
        return std::max_element(forms.begin(), forms.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }
};

using Tallies = std::unordered_map<std::string, Tally>;

Tallies tally_words(const std::vector<std::vector<Word>>& names) {
    Tallies tallies;
    std::size_t seen = 0;
    for (std::size_t m = 0; m < names.size(); ++m) {
        for (const Word& w : names[m]) {
            if (w.blocked) {
                continue;
            }
            auto [it, inserted] = tallies.try_emplace(w.key);
            if (inserted) {
                it->second.first_seen = seen++;
                it->second.inner_only = w.inner_only;
            }
            it->second.add(w, m);
        }
    }
    return tallies;
}

// Joins words, dropping the last ones while the whole is longer than a label may be: a shorter label of whole
// words reads better than one cut inside a word. Joining words left at the end go too.
std::string join_words(std::vector<std::string> words, const std::vector<bool>& inner_only) {
    auto text = [&] {
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            out += (i > 0 ? " " : "") + words[i];
        }
        return out;
    };
    auto drop_trailing_joiners = [&] {
        while (words.size() > 1 && inner_only[words.size() - 1]) {
            words.pop_back();
        }
    };
    drop_trailing_joiners();
    while (words.size() > 1 && icu::UnicodeString::fromUTF8(text()).countChar32() > MAX_LABEL_CHARS) {
        words.pop_back();
        drop_trailing_joiners();
    }
    return text();
}

// The words that most members share, as they stand in the name that carries most of them. A word counts when
// at least two members carry it and, if any word reaches a majority of the members, when it does too. The
// empty text when no word qualifies.
std::string shared_words_label(const std::vector<std::vector<Word>>& names) {
    const Tallies tallies = tally_words(names);
    const std::size_t required = std::min<std::size_t>(2, names.size());
    std::size_t most = 0;
    for (const auto& names_words : names) {
        for (const Word& w : names_words) {
            if (!w.blocked && !w.inner_only) {
                most = std::max(most, tallies.at(w.key).members);
            }
        }
    }
    const std::size_t needed = std::max(required, std::min(most, names.size() / 2 + 1));
    if (most < needed) {
        return {};
    }
    auto qualifies = [&](const Word& w) { return !w.blocked && tallies.at(w.key).members >= needed; };

    // The name with the most distinct qualifying words; the first such name on a tie.
    std::size_t best = 0;
    std::size_t best_count = 0;
    std::unordered_map<std::string_view, std::size_t> counted_in;
    for (std::size_t m = 0; m < names.size(); ++m) {
        std::size_t count = 0;
        for (const Word& w : names[m]) {
            if (!w.inner_only && qualifies(w)) {
                auto [it, inserted] = counted_in.try_emplace(w.key, m);
                if (inserted || it->second != m) {
                    it->second = m;
                    ++count;
                }
            }
        }
        if (count > best_count) {
            best = m;
            best_count = count;
        }
    }
    if (best_count == 0) {
        return {};
    }

    // A joining word stays only inside a run of consecutive shared words, never at its ends.
    const std::vector<Word>& name = names[best];
    std::vector<bool> keep(name.size());
    std::vector<std::string_view> used;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool repeated = std::find(used.begin(), used.end(), name[i].key) != used.end();
        keep[i] = !name[i].inner_only && qualifies(name[i]) && !repeated;
        if (keep[i]) {
            used.push_back(name[i].key);
        }
    }
    for (std::size_t i = 0; i < name.size();) {
        if (!name[i].inner_only || !qualifies(name[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && name[end].inner_only && qualifies(name[end])) {
            ++end;
        }
        const bool inside = i > 0 && keep[i - 1] && end < name.size() && keep[end];
        for (std::size_t k = i; k < end; ++k) {
            keep[k] = inside;
        }
        i = end;
    }
    std::vector<std::string> words;
    std::vector<bool> inner_only;
    for (std::size_t i = 0; i < name.size() && words.size() < MAX_LABEL_WORDS; ++i) {
        if (keep[i]) {
            words.push_back(tallies.at(name[i].key).written());
            inner_only.push_back(name[i].inner_only);
        }
    }
    return join_words(std::move(words), inner_only);
}

// The older rule, for names that share no word: the most frequent tokens, most frequent first, the first seen
// first between equals.
std::string frequent_tokens_label(const std::vector<std::vector<Word>>& names) {
    const Tallies tallies = tally_words(names);
    std::vector<const Tally*> ranked;
    for (const auto& entry : tallies) {
        if (!entry.second.inner_only) {
            ranked.push_back(&entry.second);
        }
    }
    std::sort(ranked.begin(), ranked.end(), [](const Tally* a, const Tally* b) {
        return a->count != b->count ? a->count > b->count : a->first_seen < b->first_seen;
    });
    std::vector<std::string> words;
    for (std::size_t i = 0; i < ranked.size() && i < MAX_FALLBACK_TOKENS; ++i) {
        words.push_back(ranked[i]->written());
    }
    const std::vector<bool> inner_only(words.size(), false);
    return join_words(std::move(words), inner_only);
}

// The words of a name, case-folded, split at anything that is neither a letter nor a digit: "Copiadora" is
// one word and no copy.
std::vector<std::string> folded_words(const icu::UnicodeString& text) {
    std::vector<std::string> out;
    icu::UnicodeString word;
    for (UChar32 c : code_points(text)) {
        if (u_isalnum(c)) {
            word.append(c);
        } else if (!word.isEmpty()) {
            out.push_back(to_utf8(word.foldCase()));
            word.remove();
        }
    }
    if (!word.isEmpty()) {
        out.push_back(to_utf8(word.foldCase()));
    }
    return out;
}

// The number a copy is given: one to three digits. Four are a year, as in «Informe (2024)».
bool is_copy_counter(const std::string& word) {
    return !word.empty() && word.size() <= 3 &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_copy_word(const std::string& word) {
    return word == "copia" || word == "copy";
}

bool says_copy(const std::string& text) {
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(text);
    name.trim();
    // «… (1)», «… (copia)», «… (otra copia)», «… (copy 2)»
    if (name.endsWith(icu::UnicodeString(u")"))) {
        const int32_t open = name.lastIndexOf(u'(');
        if (open >= 0) {
            icu::UnicodeString inside(name, open + 1, name.length() - open - 2);
            inside.trim();
            const std::string bare = to_utf8(inside);
            const std::vector<std::string> words = folded_words(inside);
            if (is_copy_counter(bare) || std::any_of(words.begin(), words.end(), is_copy_word)) {
                return true;
            }
        }
    }
    const std::vector<std::string> words = folded_words(name);
    if (words.empty()) {
        return false;
    }
    // «… - copia», «… copia 2», «… - Copy»
    std::size_t last = words.size() - 1;
    if (last > 0 && is_copy_counter(words[last])) {
        --last;
    }
    if (is_copy_word(words[last])) {
        return true;
    }
    // «Copia de …», «Copia (2) de …», «Copy of …»
    std::size_t next = 1;
    if (next < words.size() && is_copy_counter(words[next])) {
        ++next;
    }
    return next + 1 < words.size() &&
           ((words[0] == "copia" && words[next] == "de") || (words[0] == "copy" && words[next] == "of"));
}

}  // namespace

namespace detail {

std::string sanitize(const std::string& name) {
    std::vector<UChar32> cps = code_points(icu::UnicodeString::fromUTF8(name));
    for (UChar32& c : cps) {
        if (is_invalid(c)) {
            c = ' ';
        }
    }
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && is_white_space(cps[begin])) {
        ++begin;
    }
    while (end > begin && is_white_space(cps[end - 1])) {
        --end;
    }
    while (begin < end && cps[begin] == '.') {
        ++begin;
    }
    while (end > begin && cps[end - 1] == '.') {
        --end;
    }
    icu::UnicodeString out;
    int32_t written = 0;
    bool in_space = false;
    for (std::size_t i = begin; i < end && written < MAX_LABEL_CHARS; ++i) {
        if (is_white_space(cps[i])) {
            if (in_space) {
                continue;
            }
            in_space = true;
            out.append(static_cast<UChar32>(' '));
        } else {
            in_space = false;
            out.append(cps[i]);
        }
        ++written;
    }
    if (out.isEmpty()) {
        return "Grupo";
    }
    return to_utf8(out);
}

}  // namespace detail

std::string label_for_group(const Group& group, std::size_t index) {
    auto names_split_at = [&](std::vector<bool> (*breaks_of)(const std::vector<UChar32>&)) {
        std::vector<std::vector<Word>> names;
        for (const auto& doc : group.documents) {
            if (doc) {
                names.push_back(words_of(doc->path.filename(), breaks_of));
            }
        }
        return names;
    };
    std::string label = shared_words_label(names_split_at(word_breaks));
    if (label.empty()) {
        label = frequent_tokens_label(names_split_at(token_breaks));
    }
    if (label.empty()) {
        return "Grupo " + std::to_string(index + 1);
    }
    return detail::sanitize(label);
}

bool names_a_copy(const std::string& file_name) {
    // The whole name too, for a name without an extension whose last full stop is not one: «Acta v1.2 (1)».
    return says_copy(stem_of(file_name)) || says_copy(file_name);
}

std::vector<std::string> name_words(const std::string& text) {
    return folded_words(icu::UnicodeString::fromUTF8(text));
}

std::string destination_name(const Document& doc) {
    const std::filesystem::path name = doc.path.filename();
    std::vector<std::string> tags;
    if (doc.is_clone()) {
        tags.emplace_back("clon");
    }
    const std::string date = doc.saved_date();
    if (!date.empty()) {
        tags.push_back("guardado " + date);
    }
    const std::string tail =
        tags.empty() ? extension_of(name) : " (" + join(tags, ", ") + ")" + extension_of(name);
    // File systems take names of at most 255 bytes; the tag, and room for a " (n)" the free-name search
    // may add, come out of the stem, cut between characters, so a long name can still be organised.
    const std::size_t room =
        MAX_DESTINATION_NAME_BYTES > tail.size() ? MAX_DESTINATION_NAME_BYTES - tail.size() : 0;
    const std::string stem = utf8::cut_bytes(stem_of(name), room);
    if (tags.empty() && stem == stem_of(name)) {
        return name.string();
    }
    return stem + tail;
}

std::string portable_file_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool refused = c < 0x20 || c == 0x7f || std::string_view("\"*:<>?\\|").find(ch) != std::string_view::npos;
        out += refused ? '_' : ch;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
    }
    return out.empty() ? std::string("_") : out;
}

}  // namespace tramelo::core
