#include "tramelo/core/analysis/clean.hpp"

#include "tramelo/core/util/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tramelo::core {

namespace {

enum class CharClass : std::uint8_t { Word, Space, Other };

CharClass classify_slow(UChar32 c) {
    if (c == U'_') {
        return CharClass::Word;
    }
    switch (u_charType(c)) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return CharClass::Word;
        default:
            break;
    }
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
        return CharClass::Word;
    }
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || (c >= 0x1C && c <= 0x1F)) {
        return CharClass::Space;
    }
    return CharClass::Other;
}

// Most text is in the alphabets, digits and punctuation below U+3000; a table of them saves three property
// look-ups per character.
constexpr UChar32 kTableEnd = 0x3000;

const std::array<CharClass, kTableEnd>& common_classes() {
    static const std::array<CharClass, kTableEnd> table = [] {
        std::array<CharClass, kTableEnd> t{};
        for (UChar32 c = 0; c < kTableEnd; ++c) {
            t[static_cast<std::size_t>(c)] = classify_slow(c);
        }
        return t;
    }();
    return table;
}

CharClass classify(UChar32 c) {
    if (c >= 0 && c < kTableEnd) {
        return common_classes()[static_cast<std::size_t>(c)];
    }
    return classify_slow(c);
}

}  // namespace

namespace detail {

bool is_word_char(char32_t c) {
    return c <= 0x10FFFF && classify(static_cast<UChar32>(c)) == CharClass::Word;
}

bool is_space_char(char32_t c) {
    return c <= 0x10FFFF && classify(static_cast<UChar32>(c)) == CharClass::Space;
}

}  // namespace detail

namespace {

// The code point whose UTF-8 starts at text[i], or -1 when the bytes there are not well-formed UTF-8.
UChar32 code_point_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    UChar32 c = 0;
    if (b < 0x80) {
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07;
    } else {
        return -1;
    }
    if (text.size() - i < len) {
        return -1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(text[i + k]);
        if ((cb & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    return c;
}

bool is_continuation(char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// True when normalising the text before position `i` and the text from it apart gives what normalising the
// whole would: the character there does not interact with what precedes it under NFKC, and the only
// context-dependent lower-case rule (final sigma, which skips case-ignorable characters) cannot look across.
bool is_safe_cut(std::string_view text, std::size_t i, const icu::Normalizer2& nfkc) {
    std::size_t p = i - 1;
    while (p > 0 && is_continuation(text[p])) {
        --p;
    }
    const UChar32 c = code_point_at(text, i);
    const UChar32 prev = code_point_at(text, p);
    if (c < 0 || prev < 0 || c == 0x03A3 || prev == 0x03A3) {
        return false;
    }
    return nfkc.hasBoundaryBefore(c) && !u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) &&
           !u_hasBinaryProperty(prev, UCHAR_CASE_IGNORABLE);
}

// Where the piece that starts at `begin` ends, at most `limit` bytes on, at a safe cut when one lies in the
// piece's second half (in real text one is a few bytes away); otherwise at a character boundary.
std::size_t piece_end(std::string_view text, std::size_t begin, std::size_t limit,
                      const icu::Normalizer2& nfkc) {
    if (text.size() - begin <= limit) {
        return text.size();
    }
    const std::size_t end = begin + limit;
    for (std::size_t i = end; i > begin + limit / 2; --i) {
        if (!is_continuation(text[i]) && is_safe_cut(text, i, nfkc)) {
            return i;
        }
    }
    std::size_t i = end;
    while (i > begin + 1 && is_continuation(text[i])) {
        --i;
    }
    return i;
}

icu::UnicodeString to_unicode(std::string_view piece) {
    // Invalid UTF-8 from a direct caller becomes U+FFFD here, which the later steps turn into a space.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
}

}  // namespace

namespace detail {

std::string normalize_text_in_pieces(std::string_view text, NormalizeOptions options,
                                     std::size_t piece_bytes) {
    if (text.empty()) {
        return {};
    }
    piece_bytes = std::max<std::size_t>(piece_bytes, 8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        return {};
    }

    // Classes and spacing in one pass: every run of non-word characters becomes one space, and nothing
    // is written before the first word or after the last.
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = piece_end(text, begin, piece_bytes, *nfkc);
        icu::UnicodeString u = nfkc->normalize(to_unicode(text.substr(begin, end - begin)), status);
        if (U_FAILURE(status)) {
            return {};
        }
        u.toLower(icu::Locale::getRoot());
        const char16_t* buf = u.getBuffer();
        const std::int32_t len = u.length();
        // Written through a pointer into room for the worst case (a space and three bytes per UTF-16 unit, or
        // a space and four per pair of them), trimmed after.
        const std::size_t start = out.size();
        out.resize(start + 4 * static_cast<std::size_t>(len));
        char* const first = out.data();
        char* w = first + start;
        for (std::int32_t i = 0; i < len;) {
            UChar32 c;
            U16_NEXT(buf, i, len, c);
            if (classify(c) == CharClass::Word) {
                if (pending_space && w != first) {
                    *w++ = ' ';
                }
                pending_space = false;
                // Unpaired surrogates are not letters, so `c` is a scalar value here.
                w = utf8::write(w, static_cast<char32_t>(c));
            } else {
                pending_space = true;
            }
        }
        out.resize(static_cast<std::size_t>(w - first));
        begin = end;
    }

    if (!options.drop_accents || out.empty()) {
        // The text is kept until it is compared: without the room written through above.
        out.shrink_to_fit();
        return out;
    }
    std::string stripped;
    stripped.reserve(out.size());
    const std::string_view words = out;
    for (std::size_t begin = 0; begin < words.size();) {
        const std::size_t end = piece_end(words, begin, piece_bytes, *nfkd);
        const icu::UnicodeString decomposed =
            nfkd->normalize(to_unicode(words.substr(begin, end - begin)), status);
        if (U_FAILURE(status)) {
            return out;
        }
        const char16_t* buf = decomposed.getBuffer();
        const std::int32_t len = decomposed.length();
        for (std::int32_t i = 0; i < len;) {
            UChar32 c;
            U16_NEXT(buf, i, len, c);
            if (u_getCombiningClass(c) == 0) {
                utf8::append(stripped, static_cast<char32_t>(c));
            }
        }
        begin = end;
    }
    return stripped;
}

}  // namespace detail

std::string normalize_text(std::string_view text, NormalizeOptions options) {
    return detail::normalize_text_in_pieces(text, options, detail::NORMALIZE_PIECE_BYTES);
}

}  // namespace tramelo::core
