#include "tramelo/core/readers/rtf.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tramelo/core/readers/charset.hpp"
#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/readers/plain_text.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

// ASCII only, unlike std::isalpha, so the locale never changes which bytes form a control word.
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for any character that is not a hex digit, which control() treats as a broken \'hh
// escape.
int hex_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Destinations that hold no text of the body: tables, pictures and objects, properties, headers and
// footers, notes and comments (which the DOCX reader leaves out too), field instructions (their result is
// read), list labels and bookmarks.
constexpr std::array<std::string_view, 52> SKIPPED_DESTINATIONS = {
    "annotation", "atnauthor", "atndate",   "atnid",        "atnref",
    "author",     "bkmkend",   "bkmkstart", "colortbl",     "colorschememapping",
    "comment",    "datastore", "docvar",    "falt",         "filetbl",
    "fldinst",    "fonttbl",   "footer",    "footerf",      "footerl",
    "footerr",    "footnote",  "generator", "header",       "headerf",
    "headerl",    "headerr",   "info",      "latentstyles", "listoverridetable",
    "listtable",  "listtext",  "mmathPr",   "nonshppict",   "object",
    "operator",   "pgdsctbl",  "pict",      "pntext",       "pntxta",
    "pntxtb",     "revtbl",    "rsidtbl",   "shp",          "shppict",
    "stylesheet", "tc",        "template",  "themedata",    "userprops",
    "xe",         "xmlnstbl",
};

// Control words that stand for one character.
struct SymbolWord {
    std::string_view word;
    char32_t code_point;
};
constexpr std::array<SymbolWord, 11> SYMBOL_WORDS = {{
    {"tab", U'\t'},
    {"emdash", 0x2014},
    {"endash", 0x2013},
    {"emspace", 0x2003},
    {"enspace", 0x2002},
    {"qmspace", 0x2005},
    {"bullet", 0x2022},
    {"lquote", 0x2018},
    {"rquote", 0x2019},
    {"ldblquote", 0x201C},
    {"rdblquote", 0x201D},
}};

// The ICU name of a Windows code page number; nothing for the one RTF writers mean by default.
std::string charset_of_code_page(long long page) {
    // The DOS and East Asian pages listed get the "cp" prefix, so 850 gives "cp850"; any other
    // number, such as 1251, becomes "windows-1251". When convert_from_charset yields nothing for
    // the name, flush_bytes falls back to Windows-1252.
    switch (page) {
        case 65001:
            return "utf-8";
        case 10000:
            return "macintosh";
        case 437:
        case 850:
        case 852:
        case 866:
        case 932:
        case 936:
        case 949:
        case 950:
            return std::string("cp").append(std::to_string(page));
        default:
            return std::string("windows-").append(std::to_string(page));
    }
}

// February is listed as 29 days and cut to 28 outside leap years: 2023-02-29 fails and 2024-02-29
// passes, and 1900 is no leap year while 2000 is. Years outside 1..9999 fail too.
bool valid_date(const LocalDateTime& d) {
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.hour < 0 ||
        d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59) {
        return false;
    }
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return d.day <= (d.month == 2 && !leap ? 28 : DAYS[d.month - 1]);
}

// Holds the whole parse state of one document; read() consumes the input once from i_ = 0.
class RtfReader {
public:
    explicit RtfReader(std::string_view s) : s_(s) {}

    // Raw line breaks are dropped because they are not text in RTF. At the end, a waiting high
    // surrogate becomes U+FFFD and the waiting bytes are flushed before the last paragraph is
    // kept.
    Extracted read() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '{') {
                open_group();
                ++i_;
            } else if (c == '}') {
                close_group();
                ++i_;
            } else if (c == '\\') {
                control();
            } else if (c == '\r' || c == '\n') {
                ++i_;
            } else {
                // Any text ends the group's start, so a later \* or destination word in the same
                // group no longer marks it.
                group_start_ = false;
                if (!skipping_a_character()) {
                    add_byte(c);
                }
                ++i_;
            }
        }
        add_pending_high();
        flush_bytes();
        // A last paragraph with no \par is kept only when it holds text, so a document ending in
        // \par gets no extra blank line.
        if (!paragraph_.empty()) {
            paragraphs_.push_back(std::move(paragraph_));
        }
        std::string text = join(paragraphs_, "\n");
        if (!utf8::is_valid(text)) {
            text = utf8::repair(text);
        }
        return Extracted{std::move(text), dates_};
    }

private:
    enum class DateTarget { none, created, revised };

    // A nested group starts as a copy of its parent's state, because open_group leaves group_ as
    // it is, so everything inside a skipped group is skipped too.
    struct Group {
        bool skip = false;
        int uc = 1;  // the characters a \uN's fallback takes
        DateTarget date = DateTarget::none;
    };

    // Waiting bytes are flushed first, because the inner group may start skipping. Past
    // MAX_RTF_NESTING nothing more is pushed: the state at the cap is saved once in at_cap_, and
    // deeper groups are only counted in past_cap_ and skipped. A file of endless braces therefore
    // costs no stack memory.
    void open_group() {
        flush_bytes();
        if (stack_.size() < detail::MAX_RTF_NESTING && past_cap_ == 0) {
            stack_.push_back(group_);
        } else {
            if (past_cap_++ == 0) {
                at_cap_ = group_;
            }
            group_.skip = true;
        }
        group_start_ = true;
        unicode_fallback_ = 0;
    }

    void close_group() {
        flush_bytes();
        // A \creatim or \revtim group stores its fields as it closes, before the outer state
        // returns and forgets which date it was.
        if (group_.date != DateTarget::none) {
            store_date();
        }
        // Groups past the cap only count down, and the saved state returns when the last of them
        // closes. A stray } with an empty stack keeps the current state.
        if (past_cap_ > 0) {
            if (--past_cap_ == 0) {
                group_ = at_cap_;
            }
        } else if (!stack_.empty()) {
            group_ = stack_.back();
            stack_.pop_back();
        }
        group_start_ = false;
        unicode_fallback_ = 0;
    }

    // A \uN is followed by its fallback for readers without Unicode, which is not read.
    bool skipping_a_character() {
        // Each character eaten here counts against the number unicode() set; an \'hh escape or a
        // control symbol counts as one.
        if (unicode_fallback_ > 0) {
            --unicode_fallback_;
            return true;
        }
        return false;
    }

    // i_ is at a backslash. A backslash as the last byte ends the input. Otherwise the next
    // character chooses between a control word (letters) and a two-byte control symbol.
    void control() {
        const std::size_t at = i_ + 1;
        if (at >= s_.size()) {
            i_ = s_.size();
            return;
        }
        const char c = s_[at];
        if (is_ascii_alpha(c)) {
            control_word();
            return;
        }
        i_ = at + 1;
        const bool first = group_start_;
        group_start_ = false;
        // Only a \* that comes first after a brace marks the group skipped; a \* anywhere else is
        // dropped.
        if (c == '*') {
            // An ignorable destination: text-less to a reader that does not know it.
            if (first) {
                group_.skip = true;
            }
            return;
        }
        if (c == '\'') {
            const int high = i_ < s_.size() ? hex_value(s_[i_]) : -1;
            const int low = i_ + 1 < s_.size() ? hex_value(s_[i_ + 1]) : -1;
            // A broken escape is left out with what there is of its digits.
            if (high < 0) {
                return;
            }
            if (low < 0) {
                ++i_;
                return;
            }
            // A full escape such as \'e9 gives the byte 14*16+9 = 0xE9, which is decoded later
            // with its neighbours, so a double-byte code page can span two escapes.
            i_ += 2;
            if (!skipping_a_character()) {
                add_byte(static_cast<char>(high * 16 + low));
            }
            return;
        }
        if (skipping_a_character()) {
            return;
        }
        switch (c) {
            case '\\':
            case '{':
            case '}':
                add_byte(c);
                break;
            case '~':
                add_code_point(0xA0);
                break;
            case '_':
                add_code_point(U'-');
                break;
            // A backslash before a raw line break is a paragraph mark, like \par.
            case '\n':
            case '\r':
                end_paragraph();
                break;
            default:
                // \- (an optional hyphen), \| and \: are not shown.
                break;
        }
    }

    // Reads the letters, an optional minus and the digits, then eats one space as the word's
    // delimiter: "\fs24 x" gives word fs, param 24, and i_ at x. A minus with no digits is
    // consumed but leaves has_param false.
    void control_word() {
        std::size_t j = i_ + 1;
        while (j < s_.size() && is_ascii_alpha(s_[j])) {
            ++j;
        }
        const std::string_view word = s_.substr(i_ + 1, j - i_ - 1);
        bool has_param = false;
        long long param = 0;
        bool negative = false;
        if (j < s_.size() && s_[j] == '-') {
            negative = true;
            ++j;
        }
        while (j < s_.size() && is_digit(s_[j])) {
            has_param = true;
            // Past what any parameter means the value only has to stay large.
            param = std::min<long long>(param * 10 + (s_[j] - '0'), 1LL << 40);
            ++j;
        }
        if (negative) {
            param = -param;
        }
        if (j < s_.size() && s_[j] == ' ') {
            ++j;
        }
        i_ = j;
        handle_word(word, has_param, param);
    }

    // group_start_ is read before it is cleared, so only the first word after a brace can mark a
    // destination or a date group.
    void handle_word(std::string_view word, bool has_param, long long param) {
        const bool first = group_start_;
        group_start_ = false;
        if (word == "bin") {
            // Raw bytes that may hold anything, braces too.
            const auto count = static_cast<std::size_t>(std::max<long long>(param, 0));
            // A negative count skips nothing, and a count past the end stops at the end, so braces
            // inside binary data never open or close groups.
            i_ += std::min(count, s_.size() - i_);
            return;
        }
        // A date group starts a fresh date, so no field of an earlier date leaks in;
        // {\creatim\yr2021\mo5\dy7\hr9\min30} gives 2021-05-07 09:30 once it closes.
        if (first && (word == "creatim" || word == "revtim")) {
            group_.date = word == "creatim" ? DateTarget::created : DateTarget::revised;
            date_ = LocalDateTime{0, 1, 1, 0, 0, 0, 0};
        }
        // The dates are read before the destination check and regardless of skip, so a \creatim
        // group inside a skipped \info group still fills its date. Values are clamped so they fit
        // an int, and valid_date rejects nonsense such as \mo13.
        if (group_.date != DateTarget::none && has_param) {
            const int value = static_cast<int>(std::clamp<long long>(param, -1, 100000));
            if (word == "yr") {
                date_.year = value;
            } else if (word == "mo") {
                date_.month = value;
            } else if (word == "dy") {
                date_.day = value;
            } else if (word == "hr") {
                date_.hour = value;
            } else if (word == "min") {
                date_.minute = value;
            } else if (word == "sec") {
                date_.second = value;
            }
        }
        if (first && std::find(SKIPPED_DESTINATIONS.begin(), SKIPPED_DESTINATIONS.end(), word) !=
                         SKIPPED_DESTINATIONS.end()) {
            group_.skip = true;
            return;
        }
        // \ansicpg1252 clears the converter name, so flush_bytes uses the built-in Windows-1252
        // table.
        if (word == "ansicpg" && has_param) {
            converter_name_ = param == 1252 ? std::string() : charset_of_code_page(param);
            return;
        }
        if (word == "uc" && has_param) {
            group_.uc = static_cast<int>(std::clamp<long long>(param, 0, 16));
            return;
        }
        if (word == "u" && has_param) {
            unicode(param);
            return;
        }
        if (skipping_a_character()) {
            return;
        }
        // Section, page, line and cell breaks all end a paragraph, so a table's cells read one per
        // line.
        if (word == "par" || word == "sect" || word == "page" || word == "line" || word == "cell" ||
            word == "nestcell") {
            end_paragraph();
            return;
        }
        for (const SymbolWord& symbol : SYMBOL_WORDS) {
            if (symbol.word == word) {
                add_code_point(symbol.code_point);
                return;
            }
        }
    }

    // \uN names a UTF-16 code unit as a signed 16-bit number; a pair of them may be one character.
    void unicode(long long param) {
        const long long unit = param < 0 ? param + 65536 : param;
        if (!group_.skip) {
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                add_pending_high();
                high_surrogate_ = static_cast<char32_t>(unit);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ != 0) {
                const char32_t cp =
                    0x10000 + ((high_surrogate_ - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00);
                high_surrogate_ = 0;
                add_code_point(cp);
            } else {
                add_pending_high();
                // Unit 0, a lone low surrogate, or any parameter outside -65535..65535 becomes
                // U+FFFD.
                const bool names_one = unit > 0 && unit <= 0xFFFF && !(unit >= 0xDC00 && unit <= 0xDFFF);
                add_code_point(names_one ? static_cast<char32_t>(unit) : char32_t{0xFFFD});
            }
        }
        // This is set even in a skipped group; the next group_.uc characters are eaten by
        // skipping_a_character().
        unicode_fallback_ = group_.uc;
    }

    // A high surrogate not followed by its low half names no character.
    void add_pending_high() {
        // Called before any other text is added, so a high surrogate followed by anything but its
        // low half leaves U+FFFD in its place.
        if (high_surrogate_ != 0) {
            high_surrogate_ = 0;
            add_code_point(0xFFFD);
        }
    }

    // Bytes are collected and decoded together, because a double-byte code page such as 932 needs
    // both bytes of a character at once.
    void add_byte(char c) {
        if (!group_.skip) {
            add_pending_high();
            bytes_ += c;
        }
    }

    // Flushes the waiting bytes first, so text keeps its order around the code point.
    void add_code_point(char32_t cp) {
        if (group_.skip) {
            return;
        }
        flush_bytes();
        utf8::append(paragraph_, cp);
    }

    // The bytes gathered so far, in the document's code page.
    void flush_bytes() {
        if (bytes_.empty()) {
            return;
        }
        std::optional<std::string> text;
        if (!converter_name_.empty()) {
            text = detail::convert_from_charset(bytes_, converter_name_);
        }
        if (!text) {
            // Windows-1252 is what RTF means without a code page, and what an unknown one falls back to.
            text = detail::decode_windows_1252(bytes_);
        }
        // Only bytes that Windows-1252 leaves unassigned, such as 0x81, get this far, and repair
        // replaces them.
        if (!text) {
            text = utf8::repair(bytes_);
        }
        paragraph_ += *text;
        bytes_.clear();
    }

    // A \par inside a skipped group adds no line. Elsewhere an empty paragraph is kept, as a blank
    // line.
    void end_paragraph() {
        if (group_.skip) {
            return;
        }
        add_pending_high();
        flush_bytes();
        paragraphs_.push_back(std::move(paragraph_));
        paragraph_.clear();
    }

    // An impossible date, such as February 30, is dropped; a later valid group of the same kind
    // replaces an earlier one.
    void store_date() {
        if (!valid_date(date_)) {
            return;
        }
        if (group_.date == DateTarget::created) {
            dates_.created = date_;
        } else {
            dates_.modified = date_;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Group> stack_;
    std::size_t past_cap_ = 0;  // groups open past the cap, followed by their count alone
    Group at_cap_;              // the state of the deepest group followed, given back when they close
    Group group_;
    // True from a { until the first word, symbol or text byte; it decides whether \* or a
    // destination word marks the group.
    bool group_start_ = false;
    int unicode_fallback_ = 0;
    char32_t high_surrogate_ = 0;
    // Empty means the built-in Windows-1252 table.
    std::string converter_name_;
    // Raw bytes not yet decoded through the code page.
    std::string bytes_;
    std::string paragraph_;
    std::vector<std::string> paragraphs_;
    // The date being gathered in the current \creatim or \revtim group.
    LocalDateTime date_;
    DocumentDates dates_;
};

}  // namespace

namespace detail {

// Spaces, tabs and line breaks may come before {\rtf, and the reader starts at that brace.
// Anything else first, a UTF-8 byte-order mark included, is refused.
Extracted rtf_from_bytes(std::string_view bytes) {
    if (bytes.empty()) {
        throw Error("el RTF está vacío");
    }
    std::size_t start = 0;
    while (start < bytes.size() &&
           (bytes[start] == ' ' || bytes[start] == '\r' || bytes[start] == '\n' || bytes[start] == '\t')) {
        ++start;
    }
    if (bytes.substr(start, 5) != "{\\rtf") {
        throw Error("no es un archivo RTF válido (no empieza por «{\\rtf»)");
    }
    return RtfReader(bytes.substr(start)).read();
}

}  // namespace detail

// Reads the whole file and parses it inside detail::within_memory, as extract_plain does.
Extracted read_rtf(const std::filesystem::path& path) {
    return detail::within_memory([&] { return detail::rtf_from_bytes(detail::read_file_bytes(path)); });
}

}  // namespace tramelo::core
