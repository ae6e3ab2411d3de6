#include "tramelo/core/readers/html.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tramelo/core/readers/charset.hpp"
#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/readers/plain_text.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

// How far into a page its declaration of character set is looked for.
constexpr std::size_t CHARSET_SCAN_BYTES = 4096;

char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_copy(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower_char);
    return out;
}

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alnum(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements without content or end tag.
constexpr std::array<std::string_view, 14> VOID_ELEMENTS = {
    "area",  "base", "br",   "col",   "embed",  "hr",    "img",
    "input", "link", "meta", "param", "source", "track", "wbr",
};
// Elements whose content is not shown: code, styles, the title (the window's, not the page's), and what a
// browser with scripts shows nothing of. Their content is skipped up to their end tag, unparsed.
constexpr std::array<std::string_view, 8> UNSHOWN_ELEMENTS = {
    "script", "style", "title", "template", "noscript", "iframe", "noembed", "noframes",
};
// Elements whose content is shown as written, up to their end tag.
constexpr std::array<std::string_view, 2> RAW_SHOWN_ELEMENTS = {"textarea", "xmp"};
// Elements that start and end a paragraph of their own.
constexpr std::array<std::string_view, 45> BLOCK_ELEMENTS = {
    "address", "article", "aside",   "blockquote", "body",  "caption",  "center",     "dd",     "details",
    "dialog",  "dir",     "div",     "dl",         "dt",    "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",      "h3",         "h4",    "h5",       "h6",         "header", "hgroup",
    "hr",      "html",    "legend",  "li",         "main",  "menu",     "nav",        "ol",     "option",
    "p",       "pre",     "section", "summary",    "table", "td",       "th",         "tr",     "ul",
};
// Elements that an open one of the same kind ends: a new item, paragraph or cell starts.
constexpr std::array<std::string_view, 8> SELF_ENDING_ELEMENTS = {"p",  "li", "dt", "dd",
                                                                  "tr", "td", "th", "option"};

// The names of Latin-1's upper half, from U+00A0 on, as HTML names them.
constexpr std::array<std::string_view, 96> LATIN1_ENTITIES = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct NamedEntity {
    std::string_view name;
    char32_t code_point;
};
// The other names pages written by hand or by office programs use; a name outside both lists stays as
// written.
constexpr std::array<NamedEntity, 39> OTHER_ENTITIES = {{
    {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
    {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},  {"Yuml", 0x178},
    {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},   {"rarr", 0x2192},
}};

std::optional<char32_t> named_entity(std::string_view name) {
    for (std::size_t i = 0; i < LATIN1_ENTITIES.size(); ++i) {
        if (LATIN1_ENTITIES[i] == name) {
            return static_cast<char32_t>(0xA0 + i);
        }
    }
    for (const NamedEntity& e : OTHER_ENTITIES) {
        if (e.name == name) {
            return e.code_point;
        }
    }
    return std::nullopt;
}

// A numeric reference's character: one naming no character becomes U+FFFD, and the C1 range is read as
// Windows-1252, as browsers do.
void append_numeric(std::string& out, std::uint32_t value) {
    if (value >= 0x80 && value <= 0x9F) {
        const char byte = static_cast<char>(value);
        if (const std::optional<std::string> mapped =
                detail::decode_windows_1252(std::string_view(&byte, 1))) {
            out += *mapped;
            return;
        }
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        value = 0xFFFD;
    }
    utf8::append(out, static_cast<char32_t>(value));
}

// Text with its character references replaced; an ampersand that starts none stays as written.
std::string decode_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        out.append(text.substr(i, amp == std::string_view::npos ? amp : amp - i));
        if (amp == std::string_view::npos) {
            break;
        }
        i = amp + 1;
        if (i < text.size() && text[i] == '#') {
            std::size_t j = i + 1;
            const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            j += hex ? 1 : 0;
            const std::size_t digits_start = j;
            std::uint32_t value = 0;
            for (; j < text.size(); ++j) {
                const char c = ascii_lower_char(text[j]);
                int digit = 0;
                if (c >= '0' && c <= '9') {
                    digit = c - '0';
                } else if (hex && c >= 'a' && c <= 'f') {
                    digit = c - 'a' + 10;
                } else {
                    break;
                }
                // Past the last code point the value only has to stay past it.
                value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                                0x110000);
            }
            if (j == digits_start) {
                out += '&';
                continue;
            }
            append_numeric(out, value);
            i = j < text.size() && text[j] == ';' ? j + 1 : j;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && j - i < 32 && is_ascii_alnum(text[j])) {
            ++j;
        }
        const std::optional<char32_t> named =
            j < text.size() && text[j] == ';' ? named_entity(text.substr(i, j - i)) : std::nullopt;
        if (named) {
            utf8::append(out, *named);
            i = j + 1;
        } else {
            out += '&';
        }
    }
    return out;
}

// What follows "charset" or "encoding" in a declaration: '=', perhaps a quote, then the name.
std::optional<std::string> name_after(std::string_view s, std::size_t at) {
    while (at < s.size() && is_html_space(s[at])) {
        ++at;
    }
    if (at >= s.size() || s[at] != '=') {
        return std::nullopt;
    }
    ++at;
    while (at < s.size() && (is_html_space(s[at]) || s[at] == '"' || s[at] == '\'')) {
        ++at;
    }
    std::size_t end = at;
    while (end < s.size() &&
           (is_ascii_alnum(s[end]) || s[end] == '-' || s[end] == '_' || s[end] == '.' || s[end] == ':')) {
        ++end;
    }
    if (end == at) {
        return std::nullopt;
    }
    return std::string(s.substr(at, end - at));
}

// The paragraphs being gathered: white space collapses to one space, as a browser shows it, except inside
// <pre>.
class Paragraphs {
public:
    void text(std::string_view s, bool preformatted) {
        for (const char c : s) {
            if (preformatted) {
                if (c == '\n') {
                    end_paragraph();
                } else if (c != '\r') {
                    current_ += c;
                }
            } else if (is_html_space(c)) {
                space_ = !current_.empty();
            } else {
                if (space_) {
                    current_ += ' ';
                    space_ = false;
                }
                current_ += c;
            }
        }
    }

    // Empty blocks are the page's layout, not paragraphs.
    void end_paragraph() {
        if (!current_.empty()) {
            done_.push_back(std::move(current_));
            current_.clear();
        }
        space_ = false;
    }

    std::string take() {
        end_paragraph();
        return join(done_, "\n");
    }

private:
    std::vector<std::string> done_;
    std::string current_;
    bool space_ = false;
};

struct Tag {
    std::string name;
    bool closing = false;
    bool self_closing = false;
    bool hidden = false;
    std::size_t end = 0;  // just past the '>', or the end of the page for a tag cut short
};

// Whether an attribute hides its element: `hidden`, or a style that does not display it.
bool hides(std::string_view name, std::string_view value) {
    if (name == "hidden") {
        return true;
    }
    if (name != "style") {
        return false;
    }
    std::string compact;
    for (const char c : value) {
        if (!is_html_space(c)) {
            compact += ascii_lower_char(c);
        }
    }
    return compact.find("display:none") != std::string::npos ||
           compact.find("visibility:hidden") != std::string::npos;
}

// Reads the tag starting at `at` ('<', then an optional '/', then a letter).
Tag read_tag(std::string_view s, std::size_t at) {
    Tag tag;
    std::size_t j = at + 1;
    if (s[j] == '/') {
        tag.closing = true;
        ++j;
    }
    while (j < s.size() && !is_html_space(s[j]) && s[j] != '/' && s[j] != '>') {
        tag.name += ascii_lower_char(s[j]);
        ++j;
    }
    for (;;) {
        while (j < s.size() && (is_html_space(s[j]) || s[j] == '/')) {
            tag.self_closing = s[j] == '/';
            ++j;
        }
        if (j >= s.size()) {
            tag.end = s.size();
            return tag;
        }
        if (s[j] == '>') {
            tag.end = j + 1;
            return tag;
        }
        tag.self_closing = false;
        const std::size_t name_start = j;
        while (j < s.size() && !is_html_space(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') {
            ++j;
        }
        const std::string name = lower_copy(s.substr(name_start, j - name_start));
        while (j < s.size() && is_html_space(s[j])) {
            ++j;
        }
        std::string_view value;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_html_space(s[j])) {
                ++j;
            }
            if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                const std::size_t close = s.find(s[j], j + 1);
                const std::size_t stop = close == std::string_view::npos ? s.size() : close;
                value = s.substr(j + 1, stop - j - 1);
                j = close == std::string_view::npos ? s.size() : close + 1;
            } else {
                const std::size_t start = j;
                while (j < s.size() && !is_html_space(s[j]) && s[j] != '>') {
                    ++j;
                }
                value = s.substr(start, j - start);
            }
        }
        tag.hidden = tag.hidden || hides(name, value);
    }
}

// Where the end tag `</name` of a raw-text element starts, from `from` on; the end of the page when it has
// none.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
        std::size_t k = 0;
        while (k < name.size() && at + 2 + k < s.size() && ascii_lower_char(s[at + 2 + k]) == name[k]) {
            ++k;
        }
        const std::size_t after = at + 2 + k;
        if (k == name.size() &&
            (after >= s.size() || is_html_space(s[after]) || s[after] == '>' || s[after] == '/')) {
            return at;
        }
    }
    return s.size();
}

// Past the '>' that closes what starts at `at`, or the end of the page.
std::size_t past(std::string_view s, std::size_t at, std::string_view closer) {
    const std::size_t end = s.find(closer, at);
    return end == std::string_view::npos ? s.size() : end + closer.size();
}

class PageReader {
public:
    explicit PageReader(std::string_view page) : s_(page) {}

    std::string read() {
        std::size_t i = 0;
        while (i < s_.size()) {
            const std::size_t lt = s_.find('<', i);
            show(s_.substr(i, lt == std::string_view::npos ? lt : lt - i));
            if (lt == std::string_view::npos) {
                break;
            }
            i = markup(lt);
        }
        return out_.take();
    }

private:
    void show(std::string_view text) {
        if (hidden_open_ == 0 && !text.empty()) {
            out_.text(decode_references(text), preformatted_open_ > 0);
        }
    }

    // Handles the markup at `at` and says where the text goes on.
    std::size_t markup(std::size_t at) {
        if (s_.substr(at, 4) == "<!--") {
            return past(s_, at + 4, "-->");
        }
        const std::size_t next = at + 1;
        if (next < s_.size() && (s_[next] == '!' || s_[next] == '?')) {
            return past(s_, next, ">");
        }
        const bool closing = next < s_.size() && s_[next] == '/';
        const std::size_t name_at = closing ? next + 1 : next;
        if (name_at >= s_.size() || !is_ascii_alpha(s_[name_at])) {
            if (closing) {
                return past(s_, name_at, ">");
            }
            show("<");
            return next;
        }
        const Tag tag = read_tag(s_, at);
        if (tag.closing) {
            end_element(tag.name);
        } else {
            return start_element(tag);
        }
        return tag.end;
    }

    std::size_t start_element(const Tag& tag) {
        const std::string& name = tag.name;
        if (name == "br") {
            if (hidden_open_ == 0) {
                out_.end_paragraph();
            }
            return tag.end;
        }
        if (one_of(name, BLOCK_ELEMENTS)) {
            out_.end_paragraph();
        }
        if (one_of(name, UNSHOWN_ELEMENTS)) {
            return tag.self_closing ? tag.end : past(s_, find_end_tag(s_, tag.end, name), ">");
        }
        if (one_of(name, RAW_SHOWN_ELEMENTS) || name == "plaintext") {
            // <plaintext> has no end: the rest of the page is its text.
            const std::size_t end = name == "plaintext" ? s_.size() : find_end_tag(s_, tag.end, name);
            if (hidden_open_ == 0 && !tag.hidden) {
                const std::string_view raw = s_.substr(tag.end, end - tag.end);
                out_.text(name == "textarea" ? decode_references(raw) : std::string(raw), true);
                out_.end_paragraph();
            }
            return past(s_, end, ">");
        }
        if (one_of(name, VOID_ELEMENTS) || tag.self_closing) {
            return tag.end;
        }
        if (one_of(name, SELF_ENDING_ELEMENTS) && !open_.empty() && open_.back().name == name) {
            pop();
        }
        if (open_.size() < detail::MAX_HTML_NESTING) {
            open_.push_back({name, tag.hidden});
            ++open_count_[name];
            hidden_open_ += tag.hidden ? 1 : 0;
            preformatted_open_ += name == "pre" ? 1 : 0;
        }
        return tag.end;
    }

    void end_element(const std::string& name) {
        if (one_of(name, BLOCK_ELEMENTS) || name == "br") {
            out_.end_paragraph();
        }
        // An end tag without its start closes nothing; one with it closes whatever was left open inside.
        const auto found = open_count_.find(name);
        if (found == open_count_.end() || found->second == 0) {
            return;
        }
        while (!open_.empty()) {
            const bool last = open_.back().name == name;
            pop();
            if (last) {
                break;
            }
        }
    }

    void pop() {
        const Open& top = open_.back();
        --open_count_[top.name];
        hidden_open_ -= top.hidden ? 1 : 0;
        preformatted_open_ -= top.name == "pre" ? 1 : 0;
        open_.pop_back();
    }

    struct Open {
        std::string name;
        bool hidden;
    };

    std::string_view s_;
    Paragraphs out_;
    std::vector<Open> open_;
    std::unordered_map<std::string, std::size_t> open_count_;
    std::size_t hidden_open_ = 0;
    std::size_t preformatted_open_ = 0;
};

bool looks_binary(std::string_view bytes) {
    if (bytes.starts_with("%PDF-") || bytes.starts_with("PK\x03\x04")) {
        return true;
    }
    // UTF-16 has zero bytes in every ASCII character; without its byte order mark it is not read as a page.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        return false;
    }
    return bytes.substr(0, 1024).find('\0') != std::string_view::npos;
}

}  // namespace

namespace detail {

std::optional<std::string> declared_html_charset(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return "utf-8";
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return "utf-16le";
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return "utf-16be";
    }
    const std::string head = lower_copy(bytes.substr(0, CHARSET_SCAN_BYTES));
    if (head.starts_with("<?xml")) {
        const std::string_view decl = std::string_view(head).substr(0, head.find('>'));
        const std::size_t at = decl.find("encoding");
        if (at != std::string_view::npos) {
            if (auto name = name_after(decl, at + 8)) {
                return name;
            }
        }
    }
    for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const std::string_view tag = std::string_view(head).substr(at, head.find('>', at) - at);
        for (std::size_t c = tag.find("charset"); c != std::string_view::npos;
             c = tag.find("charset", c + 7)) {
            if (auto name = name_after(tag, c + 7)) {
                return name;
            }
        }
    }
    return std::nullopt;
}

std::string decode_html(std::string_view bytes) {
    const std::optional<std::string> charset = declared_html_charset(bytes);
    if (!charset) {
        return decode_plain(bytes);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return decode_plain(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        return convert_from_charset(bytes.substr(2), *charset).value_or(std::string());
    }
    // Pages that say Latin-1 or ASCII are Windows-1252, as browsers read them, or UTF-8 that claims
    // otherwise; a page found to say "UTF-16" by reading it as ASCII cannot be UTF-16.
    static constexpr std::array<std::string_view, 12> PLAIN_LABELS = {
        "utf-8",    "utf8",  "unicode-1-1-utf-8", "iso-8859-1", "iso8859-1", "latin1", "l1",
        "us-ascii", "ascii", "windows-1252",      "cp1252",     "x-cp1252",
    };
    if (one_of(*charset, PLAIN_LABELS) || charset->starts_with("utf-16")) {
        return decode_plain(bytes);
    }
    std::optional<std::string> converted = convert_from_charset(bytes, *charset);
    return converted ? std::move(*converted) : decode_plain(bytes);
}

std::string html_text(std::string_view html) {
    std::string text = PageReader(html).read();
    if (!utf8::is_valid(text)) {
        return utf8::repair(text);
    }
    return text;
}

std::string html_text_from_bytes(std::string_view bytes) {
    if (looks_binary(bytes)) {
        throw Error("el HTML no contiene una página web (es un archivo binario)");
    }
    return html_text(decode_html(bytes));
}

}  // namespace detail

Extracted read_html(const std::filesystem::path& path) {
    return detail::within_memory([&] {
        return Extracted{detail::html_text_from_bytes(detail::read_file_bytes(path)), {}};
    });
}

}  // namespace tramelo::core
