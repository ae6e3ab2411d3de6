/*
 * Turns UTF-8 text into lowercase words separated by single spaces, ready for comparison.
 * normalize_text decodes the text to UTF-16, applies NFKC and root-locale lowercasing, then walks
 * the code points once: word characters are written as UTF-8, and each run of other characters
 * between two words becomes one space. When accents are to be dropped, it decomposes that result
 * with NFKD and keeps only characters of combining class zero. classify answers from a table built
 * once for ASCII and from ICU properties otherwise, and the detail predicates expose the same
 * classes.
 */
#include "tramelo/core/clean.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>

namespace tramelo::core {

namespace {

enum class CharClass : std::uint8_t { Word, Space, Other };

// Word covers the underscore, the five letter categories and any character with a numeric type, so
// digits and fractions such as ½ are word characters. White_Space and U+001C..U+001F are Space,
// and everything else, punctuation included, is Other.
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

// Most text is ASCII; a table saves three property look-ups per character.
const std::array<CharClass, 128>& ascii_classes() {
    // The table is built on the first call; a function-local static is initialised once, even when
    // several threads call at the same time.
    static const std::array<CharClass, 128> table = [] {
        std::array<CharClass, 128> t{};
        for (UChar32 c = 0; c < 128; ++c) {
            t[static_cast<std::size_t>(c)] = classify_slow(c);
        }
        return t;
    }();
    return table;
}

CharClass classify(UChar32 c) {
    if (c >= 0 && c < 128) {
        return ascii_classes()[static_cast<std::size_t>(c)];
    }
    return classify_slow(c);
}

// Encodes one code point as 1 to 4 bytes. For example, U+00E9 is below 0x800, so it gives
// 0xC0|(0xE9>>6)=0xC3 and then 0x80|(0xE9&0x3F)=0xA9. Callers pass a scalar value through
// scalar_or_replacement first.
void append_utf8(std::string& out, UChar32 c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// A lone surrogate would be invalid UTF-8 in the output; ICU's conversion never yields one from text, but the
// output must stay valid whatever happens upstream.
UChar32 scalar_or_replacement(UChar32 c) {
    return U_IS_SURROGATE(c) ? 0xFFFD : c;
}

}  // namespace

namespace detail {

// Values above U+10FFFF are never word characters; below that bound the answer is classify's.
bool is_word_char(char32_t c) {
    return c <= 0x10FFFF && classify(static_cast<UChar32>(c)) == CharClass::Word;
}

bool is_space_char(char32_t c) {
    return c <= 0x10FFFF && classify(static_cast<UChar32>(c)) == CharClass::Space;
}

}  // namespace detail

std::string normalize_text(std::string_view text, NormalizeOptions options) {
    if (text.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    // If ICU cannot supply its NFKC data, the result is empty rather than an exception.
    if (U_FAILURE(status)) {
        return {};
    }
    // Invalid UTF-8 from a direct caller becomes U+FFFD here, which the next steps turn into a space.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    {
        // NFKC folds compatibility forms before lowercasing, so the ligature ﬁ becomes fi and
        // fullwidth Ａ becomes A, and such variants compare equal.
        icu::UnicodeString composed = nfkc->normalize(u, status);
        if (U_FAILURE(status)) {
            return {};
        }
        u = std::move(composed);
    }
    // The root locale keeps lowercasing the same whatever the user's locale, so no
    // language-specific rule such as Turkish dotted i applies.
    u.toLower(icu::Locale::getRoot());

    // Classes and spacing in one pass: every run of non-word characters becomes one space, and nothing
    // is written before the first word or after the last.
    std::string out;
    // Reserving by the UTF-16 length is only an estimate; it is exact for ASCII.
    out.reserve(static_cast<std::size_t>(u.length()));
    bool pending_space = false;
    const char16_t* buf = u.getBuffer();
    const std::int32_t len = u.length();
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        // U16_NEXT joins a surrogate pair into one code point; an unpaired surrogate comes out as
        // itself.
        U16_NEXT(buf, i, len, c);
        if (classify(c) == CharClass::Word) {
            // The out.empty() test keeps leading separators from producing a space, and trailing
            // ones only set the flag, which nothing reads after the loop. For example, "  Hola,
            // mundo!" becomes "hola mundo".
            if (pending_space && !out.empty()) {
                out += ' ';
            }
            pending_space = false;
            append_utf8(out, scalar_or_replacement(c));
        } else {
            pending_space = true;
        }
    }

    if (!options.drop_accents || out.empty()) {
        return out;
    }
    // From here on, an ICU failure returns the spaced text with its accents, not an empty string.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        return out;
    }
    // NFKD splits a letter from its marks, so é becomes e followed by U+0301. The class-zero test
    // keeps the e and drops the mark, and the spaces survive because their class is zero.
    icu::UnicodeString decomposed =
        nfkd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(out)), status);
    if (U_FAILURE(status)) {
        return out;
    }
    std::string stripped;
    stripped.reserve(out.size());
    const char16_t* dbuf = decomposed.getBuffer();
    const std::int32_t dlen = decomposed.length();
    for (std::int32_t i = 0; i < dlen;) {
        UChar32 c;
        U16_NEXT(dbuf, i, dlen, c);
        if (u_getCombiningClass(c) == 0) {
            append_utf8(stripped, scalar_or_replacement(c));
        }
    }
    return stripped;
}

}  // namespace tramelo::core
