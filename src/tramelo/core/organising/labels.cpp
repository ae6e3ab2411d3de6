// Group labels, the folder-name clean-up and destination file names. Nothing here touches the disk.
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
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

constexpr std::size_t MIN_TOKEN_CHARS = 3;
constexpr std::size_t MAX_LABEL_TOKENS = 2;
constexpr int32_t MAX_LABEL_CHARS = 60;

// Words that say what kind of copy a file is rather than what it is about. Compared exactly: a word
// spelled with a decomposed accent is a different word.
constexpr std::array<std::string_view, 26> STOPWORDS = {
    "and",      "borrador", "copia", "copy", "de",  "del",     "doc",     "documento", "draft",
    "el",       "final",    "la",    "las",  "los", "new",     "nuevo",   "of",        "revisada",
    "revisado", "the",      "v1",    "v2",   "v3",  "version", "versión", "y",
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

// First character in title case, the rest lower-cased, as one word: "état" gives "État", "ǆem" gives "ǅem".
std::string capitalise(const std::string& token) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr,
                              icu::StringPiece(token), sink, nullptr, status);
    if (U_FAILURE(status)) {
        return token;
    }
    return out;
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
    // Tokens in the order first seen, with their tallies.
    std::vector<std::pair<std::string, std::size_t>> tally;
    std::unordered_map<std::string, std::size_t> position;

    auto count_token = [&](const icu::UnicodeString& token) {
        if (static_cast<std::size_t>(token.countChar32()) < MIN_TOKEN_CHARS) {
            return;
        }
        std::string text = to_utf8(token);
        if (std::find(STOPWORDS.begin(), STOPWORDS.end(), text) != STOPWORDS.end()) {
            return;
        }
        auto [it, inserted] = position.emplace(text, tally.size());
        if (inserted) {
            tally.emplace_back(std::move(text), 1);
        } else {
            ++tally[it->second].second;
        }
    };

    for (const auto& doc : group.documents) {
        if (!doc) {
            continue;
        }
        icu::UnicodeString stem = icu::UnicodeString::fromUTF8(stem_of(doc->path.filename()));
        stem.toLower(icu::Locale::getRoot());
        icu::UnicodeString token;
        for (UChar32 c : code_points(stem)) {
            if (is_separator(c)) {
                count_token(token);
                token.remove();
            } else {
                token.append(c);
            }
        }
        count_token(token);
    }

    if (tally.empty()) {
        return "Grupo " + std::to_string(index + 1);
    }
    // A stable sort keeps the first-seen order between equal tallies.
    std::stable_sort(tally.begin(), tally.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string label;
    for (std::size_t i = 0; i < tally.size() && i < MAX_LABEL_TOKENS; ++i) {
        if (i > 0) {
            label += ' ';
        }
        label += capitalise(tally[i].first);
    }
    return detail::sanitize(label);
}

bool names_a_copy(const std::string& file_name) {
    // The whole name too, for a name without an extension whose last full stop is not one: «Acta v1.2 (1)».
    return says_copy(stem_of(file_name)) || says_copy(file_name);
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
