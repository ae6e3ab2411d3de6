#include "tramelo/core/semantic/wordpiece.hpp"

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/parallel.hpp"
#include "tramelo/core/util/utf8.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tramelo::core::semantic {

namespace {

// The model's tokenizer judges characters with the general categories of Unicode 8.0, while it takes white
// space, decomposition and case from current Unicode. A character assigned since 8.0 is therefore neither
// punctuation, nor a mark, nor a control character to it, and these few changed category since then; the
// value is their category in 8.0.
struct CategoryThen {
    UChar32 c;
    std::int8_t category;
};
constexpr std::array<CategoryThen, 6> CHANGED_SINCE_UNICODE_8 = {{
    {0x166D, U_OTHER_PUNCTUATION},  // Canadian syllabics chi sign, a symbol since 12.0
    {0x1734, U_NON_SPACING_MARK},   // Hanunoo sign pamudpod, a spacing mark since 14.0
    {0x1885, U_OTHER_LETTER},       // Mongolian letters ali gali baluda, marks since 9.0
    {0x1886, U_OTHER_LETTER},
    {0xA9BD, U_COMBINING_SPACING_MARK},  // Javanese consonant sign keret, nonspacing since 12.0
    {0x111C9, U_OTHER_PUNCTUATION},      // Sharada sandhi mark, nonspacing since 11.0
}};

std::int8_t category_in_unicode_8(UChar32 c) {
    for (const CategoryThen& changed : CHANGED_SINCE_UNICODE_8) {
        if (changed.c == c) {
            return changed.category;
        }
    }
    UVersionInfo age;
    u_charAge(c, age);
    if (age[0] > 8 || (age[0] == 8 && age[1] > 0)) {
        return U_UNASSIGNED;
    }
    return u_charType(c);
}

bool is_punctuation_category(std::int8_t category) {
    switch (category) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// The blocks of ideographs that the tokenizer sets apart as words of their own. The list is the tokenizer's,
// not Unicode's: it skips the first 256 code points of extension E and every block added later, and those
// characters stay inside their words.
bool is_spaced_ideograph(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) ||
           (c >= 0x2B920 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// What cleaning does to a character: drop it, make it a space, set it apart as a word, or keep it.
enum class Clean : std::uint8_t { Drop, Space, Apart, Keep };

Clean clean_class(UChar32 c) {
    // Tab, newline and carriage return are control characters that count as white space.
    if (c == '\t' || c == '\n' || c == '\r') {
        return Clean::Space;
    }
    if (c == 0 || c == 0xFFFD) {
        return Clean::Drop;
    }
    switch (category_in_unicode_8(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
            return Clean::Drop;
        default:
            break;
    }
    if (u_isUWhiteSpace(c)) {
        return Clean::Space;
    }
    return is_spaced_ideograph(c) ? Clean::Apart : Clean::Keep;
}

// Where a character of the normalised text goes when the text is cut into words.
enum class Split : std::uint8_t { Space, Punctuation, Word };

Split split_class(UChar32 c) {
    if (c < 0x80) {
        // Every ASCII symbol counts as punctuation here, $+<=>^`|~ included.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            return Split::Space;
        }
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return c > ' ' && c < 0x7F && !alnum ? Split::Punctuation : Split::Word;
    }
    if (u_isUWhiteSpace(c)) {
        return Split::Space;
    }
    return is_punctuation_category(category_in_unicode_8(c)) ? Split::Punctuation : Split::Word;
}

// The normaliser is a process-wide singleton of ICU's, safe to share between threads.
const icu::Normalizer2& nfd() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status) || n == nullptr) {
            throw Error(std::string("no se pudo preparar la normalización Unicode (") + u_errorName(status) +
                        ")");
        }
        return n;
    }();
    return *instance;
}

// Pieces of text are normalised in chunks of about this many UTF-16 units, so that a long document stops
// being read soon after its first max_length pieces.
constexpr std::int32_t CHUNK_UNITS = 512;

struct WordScratch {
    icu::UnicodeString chunk;
    icu::UnicodeString decomposed;
    std::string word;
    std::size_t word_chars = 0;
};

void append_code_point(WordScratch& s, UChar32 c) {
    utf8::append(s.word, static_cast<char32_t>(c));
    ++s.word_chars;
}

// Lower-cases one character without context, as the tokenizer does: Σ is σ wherever it stands. The simple
// mapping is the full one here: the only character whose full mapping differs, İ, has already been
// decomposed into I and a nonspacing dot by then.
void append_lower(WordScratch& s, UChar32 c) {
    if (c < 0x80) {
        append_code_point(s, c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
        append_code_point(s, u_tolower(c));
    }
}

// Normalises one cleaned chunk (accents, case) and hands each word to on_word; false when on_word asked to
// stop. A chunk ends at white space, so no word and no decomposition runs across two chunks.
template <typename OnWord>
bool flush_chunk(WordScratch& s, bool lowercase, bool ascii_only, OnWord& on_word) {
    const icu::UnicodeString* text = &s.chunk;
    if (lowercase && !ascii_only) {
        UErrorCode status = U_ZERO_ERROR;
        nfd().normalize(s.chunk, s.decomposed, status);
        if (U_SUCCESS(status)) {
            text = &s.decomposed;
        }
    }
    const auto end_word = [&]() {
        if (s.word.empty()) {
            return true;
        }
        const bool go_on = on_word(std::string_view(s.word), s.word_chars);
        s.word.clear();
        s.word_chars = 0;
        return go_on;
    };
    const char16_t* buf = text->getBuffer();
    const std::int32_t len = text->length();
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U16_NEXT(buf, i, len, c);
        if (lowercase && c >= 0x80 && category_in_unicode_8(c) == U_NON_SPACING_MARK) {
            continue;
        }
        switch (split_class(c)) {
            case Split::Space:
                if (!end_word()) {
                    return false;
                }
                break;
            case Split::Punctuation:
                if (!end_word()) {
                    return false;
                }
                append_code_point(s, c);
                if (!end_word()) {
                    return false;
                }
                break;
            case Split::Word:
                if (lowercase) {
                    append_lower(s, c);
                } else {
                    append_code_point(s, c);
                }
                break;
        }
    }
    s.chunk.remove();
    return end_word();
}

// Cleans, normalises and splits a run of text that holds no special piece, handing each word (valid UTF-8)
// and its length in characters to on_word(word, chars), which returns false to stop early.
template <typename OnWord>
void for_each_word(std::string_view run, bool lowercase, WordScratch& s, OnWord&& on_word) {
    s.chunk.remove();
    s.word.clear();
    s.word_chars = 0;
    bool ascii_only = true;
    for (std::size_t at = 0; at < run.size();) {
        const auto byte = static_cast<unsigned char>(run[at]);
        const UChar32 c =
            byte < 0x80 ? static_cast<UChar32>(run[at++]) : static_cast<UChar32>(utf8::next(run, at));
        bool space = false;
        switch (c < 0x80 && c > ' ' && c < 0x7F ? Clean::Keep : clean_class(c)) {
            case Clean::Drop:
                break;
            case Clean::Space:
                s.chunk.append(static_cast<char16_t>(u' '));
                space = true;
                break;
            case Clean::Apart:
                s.chunk.append(static_cast<char16_t>(u' ')).append(c).append(static_cast<char16_t>(u' '));
                ascii_only = false;
                space = true;
                break;
            case Clean::Keep:
                s.chunk.append(c);
                ascii_only = ascii_only && c < 0x80;
                break;
        }
        if (space && s.chunk.length() >= CHUNK_UNITS) {
            if (!flush_chunk(s, lowercase, ascii_only, on_word)) {
                return;
            }
            ascii_only = true;
        }
    }
    flush_chunk(s, lowercase, ascii_only, on_word);
}

bool is_continuation_byte(char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// The start of the next character at or before `end` (a word's bytes are valid UTF-8).
std::size_t char_boundary_at_or_before(std::string_view word, std::size_t end) {
    while (end > 0 && end < word.size() && is_continuation_byte(word[end])) {
        --end;
    }
    return end;
}

[[noreturn]] void bad_vocabulary(const std::string& why) {
    throw InvalidValueError("el vocabulario del modelo no es válido: " + why);
}

}  // namespace

WordPieceTokenizer::WordPieceTokenizer(std::string_view vocab_text, WordPieceOptions options)
    : options_(options) {
    // ICU's normaliser is loaded here, so that a missing Unicode data file fails the construction and
    // encoding itself cannot fail.
    (void)nfd();
    if (options_.max_length < 2) {
        throw InvalidValueError(
            "la longitud máxima de la secuencia del modelo debe dejar sitio a [CLS] y [SEP]");
    }
    if (!utf8::is_valid(vocab_text)) {
        bad_vocabulary("no es texto UTF-8");
    }
    if (vocab_text.empty()) {
        bad_vocabulary("está vacío");
    }
    std::size_t line_no = 0;
    for (std::size_t begin = 0; begin < vocab_text.size(); ++line_no) {
        std::size_t end = vocab_text.find('\n', begin);
        const std::size_t next = end == std::string_view::npos ? vocab_text.size() : end + 1;
        end = end == std::string_view::npos ? vocab_text.size() : end;
        std::string_view piece = vocab_text.substr(begin, end - begin);
        if (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        if (line_no >= MAX_VOCAB_ENTRIES) {
            bad_vocabulary("tiene más de " + std::to_string(MAX_VOCAB_ENTRIES) + " piezas");
        }
        if (piece.size() > MAX_VOCAB_LINE_BYTES) {
            bad_vocabulary("la línea " + std::to_string(line_no + 1) + " es demasiado larga");
        }
        const auto id = static_cast<std::int32_t>(line_no);
        initial_.insert_or_assign(std::string(piece), id);
        longest_initial_ = std::max(longest_initial_, piece.size());
        if (piece.size() > 2 && piece.starts_with("##")) {
            continuation_.insert_or_assign(std::string(piece.substr(2)), id);
            longest_continuation_ = std::max(longest_continuation_, piece.size() - 2);
        }
        begin = next;
    }
    vocab_size_ = line_no;

    const auto required = [&](std::string_view name) {
        const auto it = initial_.find(name);
        if (it == initial_.end()) {
            bad_vocabulary("falta la pieza «" + std::string(name) + "»");
        }
        specials_.push_back({std::string(name), it->second});
        return it->second;
    };
    pad_id_ = required("[PAD]");
    unk_id_ = required("[UNK]");
    cls_id_ = required("[CLS]");
    sep_id_ = required("[SEP]");
    if (const auto mask = initial_.find(std::string_view("[MASK]")); mask != initial_.end()) {
        specials_.push_back({"[MASK]", mask->second});
    }
    // Longest first, so that where two would match at one place the longer one is taken.
    std::stable_sort(specials_.begin(), specials_.end(),
                     [](const Special& a, const Special& b) { return a.text.size() > b.text.size(); });
}

WordPieceTokenizer WordPieceTokenizer::from_file(const std::filesystem::path& vocab_file,
                                                 WordPieceOptions options) {
    const std::string where = "vocabulario del modelo «" + vocab_file.string() + "»: ";
    std::string bytes;
    try {
        bytes = core::detail::read_file_bytes(vocab_file);
    } catch (const FileSystemError& e) {
        throw FileSystemError(where + e.what());
    }
    try {
        return WordPieceTokenizer(bytes, options);
    } catch (const InvalidValueError& e) {
        throw InvalidValueError(where + e.what());
    }
}

void WordPieceTokenizer::encode_word(std::string_view word, std::size_t chars,
                                     std::vector<std::int32_t>& pieces, std::vector<std::int32_t>& ids,
                                     std::size_t limit) const {
    if (chars > MAX_WORD_CHARS) {
        ids.push_back(unk_id_);
        return;
    }
    // Greedy longest match: the longest known piece at the start, then the longest known continuation
    // after it, and so on; one part that matches nothing makes the whole word unknown.
    pieces.clear();
    for (std::size_t start = 0; start < word.size();) {
        const PieceMap& known = start == 0 ? initial_ : continuation_;
        const std::size_t longest = start == 0 ? longest_initial_ : longest_continuation_;
        std::size_t end = char_boundary_at_or_before(word, std::min(word.size(), start + longest));
        bool found = false;
        while (end > start) {
            if (const auto it = known.find(word.substr(start, end - start)); it != known.end()) {
                pieces.push_back(it->second);
                found = true;
                break;
            }
            end = char_boundary_at_or_before(word, end - 1);
        }
        if (!found) {
            ids.push_back(unk_id_);
            return;
        }
        start = end;
    }
    const std::size_t room = limit - ids.size();
    ids.insert(ids.end(), pieces.begin(),
               pieces.begin() + static_cast<std::ptrdiff_t>(std::min(room, pieces.size())));
}

std::vector<std::int32_t> WordPieceTokenizer::encode(std::string_view text) const {
    // `limit` counts [CLS] and every piece; [SEP] comes after it.
    const std::size_t limit = options_.max_length - 1;
    std::vector<std::int32_t> ids;
    ids.reserve(std::min<std::size_t>(options_.max_length, text.size() / 3 + 2));
    ids.push_back(cls_id_);
    WordScratch scratch;
    std::vector<std::int32_t> pieces;
    const auto on_word = [&](std::string_view word, std::size_t chars) {
        encode_word(word, chars, pieces, ids, limit);
        return ids.size() < limit;
    };
    // Special pieces are found in the text as written, before anything is normalised, so "[SEP]" is one
    // piece but "[sep]" or "[SE\u200BP]" are ordinary text.
    std::size_t run_start = 0;
    std::size_t at = 0;
    while (ids.size() < limit) {
        const std::size_t bracket = text.find('[', at);
        const Special* found = nullptr;
        if (bracket != std::string_view::npos) {
            for (const Special& special : specials_) {
                if (text.substr(bracket).starts_with(special.text)) {
                    found = &special;
                    break;
                }
            }
        }
        if (bracket == std::string_view::npos) {
            for_each_word(text.substr(run_start), options_.lowercase, scratch, on_word);
            break;
        }
        if (found == nullptr) {
            at = bracket + 1;
            continue;
        }
        for_each_word(text.substr(run_start, bracket - run_start), options_.lowercase, scratch, on_word);
        if (ids.size() < limit) {
            ids.push_back(found->id);
        }
        run_start = at = bracket + found->text.size();
    }
    ids.push_back(sep_id_);
    return ids;
}

std::vector<std::vector<std::int32_t>> WordPieceTokenizer::encode_batch(
    const std::vector<std::string>& texts) const {
    std::vector<std::vector<std::int32_t>> out(texts.size());
    parallel_for(texts.size(), [&](std::size_t i, unsigned) { out[i] = encode(texts[i]); });
    return out;
}

WordPieceOptions tokenizer_options_from_config(std::string_view tokenizer_config_json,
                                               std::size_t max_length) {
    const nlohmann::json config = nlohmann::json::parse(tokenizer_config_json, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        throw InvalidValueError("la configuración del tokenizador del modelo no es un objeto JSON");
    }
    const auto flag = [&](const char* key, bool absent) {
        const auto it = config.find(key);
        if (it == config.end() || it->is_null()) {
            return absent;
        }
        if (!it->is_boolean()) {
            throw InvalidValueError(
                std::string("la configuración del tokenizador del modelo no es válida: «") + key +
                "» debe ser true o false");
        }
        return it->get<bool>();
    };
    WordPieceOptions options;
    options.lowercase = flag("do_lower_case", true);
    options.max_length = max_length;
    // This tokenizer strips accents exactly when it lower-cases and always sets ideographs apart; a model
    // whose tokenizer was set otherwise would be given pieces it was not trained on.
    if (flag("strip_accents", options.lowercase) != options.lowercase ||
        !flag("tokenize_chinese_chars", true)) {
        throw InvalidValueError(
            "la configuración del tokenizador del modelo no está admitida: «strip_accents» distinto de "
            "«do_lower_case» o «tokenize_chinese_chars» desactivado");
    }
    return options;
}

namespace detail {

std::vector<std::string> split_words(std::string_view text, bool lowercase) {
    std::vector<std::string> words;
    WordScratch scratch;
    for_each_word(text, lowercase, scratch, [&](std::string_view word, std::size_t) {
        words.emplace_back(word);
        return true;
    });
    return words;
}

}  // namespace detail

}  // namespace tramelo::core::semantic
