/*
 * Checks the utf8 helpers against tables of cases: validity, repair of ill-formed bytes, decoding
 * to code points, appending one code point, and cutting text by code points or by bytes. Each byte
 * case is run through is_valid, repair and decode together, so all three must agree on where
 * ill-formed stretches start and end. The append cases are decoded back wherever they do not
 * produce the replacement character.
 */
#include "tramelo/core/util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tramelo::core {
namespace {

// The replacement character as UTF-8 bytes. Expected repairs are built from it, and append writes
// it for values that name no character.
const std::string R(utf8::REPLACEMENT);

// Concatenates n copies of s. When n is zero the result is an empty string.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// One input byte string with the expected result of is_valid, the expected output of repair and
// the expected output of decode.
struct BytesCase {
    const char* name;
    std::string bytes;
    bool valid;
    std::string repaired;  // each maximal ill-formed subpart becomes one U+FFFD
    // Holds one U+FFFD wherever `repaired` holds one R, because decoding must replace exactly what
    // repair replaces.
    std::u32string code_points;
};

// Built afresh on each call. r1 to r4 are runs of one to four replacement code points. In the
// overlong, surrogate and above-maximum cases every byte gets its own replacement, so the count
// equals the byte count. bytesNeverUsed expects r4 + r1, five replacements for five bytes.
std::vector<BytesCase> bytes_cases() {
    const std::u32string r1 = U"\uFFFD";
    const std::u32string r2 = U"\uFFFD\uFFFD";
    const std::u32string r3 = U"\uFFFD\uFFFD\uFFFD";
    const std::u32string r4 = U"\uFFFD\uFFFD\uFFFD\uFFFD";
    // The first and last code point of each encoded length, on both sides of the surrogate gap, in
    // the order of the code-point list in firstAndLastOfEachLength.
    const std::string boundaries =
        "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
    return {
        {"empty", "", true, "", U""},
        {"ascii", "a\x7F", true, "a\x7F", U"a\x7F"},
        {"twoThreeAndFourBytes", "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00F1\u20AC\U0001F600"},
        {"firstAndLastOfEachLength", boundaries, true, boundaries,
         U"\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"},
        {"replacementCharacterIsValid", R, true, R, r1},
        {"loneContinuation", "a\x80z", false, "a" + R + "z", U"a\uFFFDz"},
        {"bytesNeverUsed", "\xC0\xC1\xF5\xFE\xFF", false, repeat(R, 5), r4 + r1},
        {"overlongTwoBytes", "\xC0\xAF", false, R + R, r2},
        {"overlongThreeBytes", "\xE0\x9F\xBF", false, R + R + R, r3},
        {"overlongFourBytes", "\xF0\x8F\xBF\xBF", false, repeat(R, 4), r4},
        {"encodedSurrogate", "\xED\xA0\x80", false, R + R + R, r3},
        {"aboveMaximum", "\xF4\x90\x80\x80", false, repeat(R, 4), r4},
        // A lead byte with some of its continuation bytes is one subpart, whatever stops it.
        {"truncatedAtTheEnd", "a\xE2\x82", false, "a" + R, U"a\uFFFD"},
        {"truncatedBeforeAscii", "\xF0\x9F\x98z", false, R + "z", U"\uFFFDz"},
        {"truncatedBeforeALead", "\xE2\x82\xC3\xB1", false, R + "\xC3\xB1", U"\uFFFD\u00F1"},
        // The example Unicode gives for maximal subparts.
        {"mixedSubparts",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         false, "a" + R + R + R + "b" + R + "c" + R + R + "d", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
}

// Repair's output must itself pass is_valid. Decoding the raw bytes and decoding the repaired
// bytes must give the same code points. A decoder that dropped bad bytes, or split a truncated
// sequence differently from repair, fails here.
TEST(Utf8, ChecksRepairsAndDecodesBytes) {
    for (const BytesCase& c : bytes_cases()) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.name;
        const std::string repaired = utf8::repair(c.bytes);
        EXPECT_EQ(repaired, c.repaired) << c.name;
        EXPECT_TRUE(utf8::is_valid(repaired)) << c.name;
        EXPECT_EQ(utf8::decode(c.bytes), c.code_points) << c.name;
        EXPECT_EQ(utf8::decode(repaired), c.code_points)
            << c.name << ": decoding must replace as repair does";
    }
}

// Covers the edges of each encoded length, the surrogate range, and values past U+10FFFF up to the
// largest char32_t. The invalid values must append the replacement bytes rather than nothing.
TEST(Utf8, AppendsOneCodePoint) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, R},  // surrogates name no character
        {0xDFFF, R},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, R},  // past the last code point
        {0xFFFFFFFF, R},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that append adds to the string and keeps what is already there.
        std::string out = "x";
        utf8::append(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned long>(c.code_point);
        // Cases that write the replacement are skipped, because decoding them gives U+FFFD and not
        // the value that went in.
        if (c.bytes != R) {
            EXPECT_EQ(utf8::decode(c.bytes), std::u32string(1, c.code_point))
                << std::hex << static_cast<unsigned long>(c.code_point);
        }
    }
}

// cut keeps at most max_code_points whole code points. For example, "añb" with 2 keeps "a" and
// both bytes of "ñ", three bytes in all. A limit at or past the number of code points returns the
// text unchanged, and the empty text stays empty.
TEST(Utf8, CutsAfterAGivenNumberOfCodePoints) {
    struct Case {
        std::string text;
        std::size_t max_code_points;
        std::string cut;
    };
    const Case cases[] = {
        {"añb", 2, "añ"},
        {"añb", 0, ""},
        {"añb", 3, "añb"},
        {"añb", 10, "añb"},
        {"", 4, ""},
        {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
        // Code points, not what the reader sees as one letter: a combining accent counts on its own.
        {"e\xCC\x81z", 1, "e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::cut(c.text, c.max_code_points), c.cut) << c.text << " " << c.max_code_points;
    }
}

// cut_bytes keeps the longest prefix that fits in max_bytes and ends between code points. The
// four-byte character followed by "z" gives nothing with a limit of 3, and gives the character
// alone with a limit of 4.
TEST(Utf8, CutsWithinAByteLimitBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string cut;
    };
    const Case cases[] = {
        {"añb", 4, "añb"},
        {"añb", 3, "añ"},
        // The limit falls inside "ñ": the whole character goes.
        {"añb", 2, "a"},
        {"añb", 0, ""},
        {"\xF0\x9F\x98\x80z", 3, ""},
        {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
        {"", 5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::cut_bytes(c.text, c.max_bytes), c.cut) << c.text << " " << c.max_bytes;
    }
}

}  // namespace
}  // namespace tramelo::core
