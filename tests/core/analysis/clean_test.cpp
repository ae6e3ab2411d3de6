/*
 * Tests normalize_text, which turns text into lower-case words separated by single spaces, and the
 * character classes it relies on. A table of named cases pins exact outputs for case folding,
 * punctuation, compatibility forms, combining marks, invalid UTF-8 and optional accent removal.
 * Separate tests check properties that must hold for any input: a second pass changes nothing,
 * cutting the input into pieces gives the same result as the whole, the result carries little
 * spare capacity, and each listed code point falls in the expected class.
 */
#include "tramelo/core/analysis/clean.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tramelo::core {
namespace {

// One table row: the input, whether accents are dropped, and the exact expected output; name also
// becomes the generated test's name, so it may hold only letters, digits and underscores.
struct NormalizeCase {
    const char* name;
    std::string input;
    bool drop_accents;
    std::string expected;
};

// Shown by name, so test listings stay readable.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, GivesTheExpectedWords) {
    const NormalizeCase& c = GetParam();
    // The designated initialiser sets only drop_accents, leaving any other option at its default.
    EXPECT_EQ(normalize_text(c.input, {.drop_accents = c.drop_accents}), c.expected);
}

// Byte escapes are UTF-8 sequences; a literal is split where a following letter such as "b" or "c"
// would otherwise be read as one more hex digit of the escape.
const NormalizeCase NORMALIZE_CASES[] = {
    {"Empty", "", false, ""},
    {"CaseAndPunctuation", "Hola, MUNDO!\n\t", false, "hola mundo"},
    {"LineBreakAndTabInside", "Hola,\n\tMUNDO!", false, "hola mundo"},
    {"DotAndDashSplitNumbers", "Versión 2.0 — final", false, "versión 2 0 final"},
    {"LigatureSplits", "\xEF\xAC\x81", false, "fi"},
    {"SuperscriptBecomesDigit", "x\xC2\xB2", false, "x2"},
    {"UnderscoreIsAWordCharacter", "mi_archivo-final", false, "mi_archivo final"},
    {"PunctuationOnly", "¡¿...!?—«»·…", false, ""},
    {"FullWidthFormsBecomePlain", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\x91\xEF\xBC\xBF", false, "ab1_"},
    {"DecomposedAccentIsComposedFirst", "Cafe\xCC\x81", false, "café"},
    {"FullLowerCaseKeepsSharpS", "STRAßE", false, "straße"},
    {"GreekFinalSigma", "ΟΔΟΣ ΑΣΑ", false, "οδος ασα"},
    {"DottedCapitalILeavesACombiningMarkThatSplits", "\xC4\xB0stanbul", false, "i stanbul"},
    {"LetterNumberStays",
     "a\xE3\x80\x87"
     "b",
     false,
     "a\xE3\x80\x87"
     "b"},
    {"OtherConnectorPunctuationIsASpace",
     "a\xE2\x80\xBF"
     "b",
     false, "a b"},
    {"NextLineIsWhitespace",
     "a\xC2\x85"
     "b",
     false, "a b"},
    {"InformationSeparatorIsWhitespace",
     "a\x1C"
     "b\x1F"
     "c",
     false, "a b c"},
    {"ZeroWidthSpaceIsNotAWord",
     "a\xE2\x80\x8B"
     "b",
     false, "a b"},
    {"ByteOrderMarkIsStripped", "\xEF\xBB\xBFhola", false, "hola"},
    {"ReplacementCharacterIsASpace", "caf\xEF\xBF\xBD", false, "caf"},
    {"InvalidUtf8FromACallerIsASpace", "caf\xE9 ok", false, "caf ok"},
    {"EmojiIsASpace", "hola \xF0\x9F\x91\x8B mundo", false, "hola mundo"},
    {"RunsCollapseAndEndsTrim", "  \r\n uno \t\t dos  \f", false, "uno dos"},
    {"AccentsKeptByDefault", "Versión Ñandú", false, "versión ñandú"},
    {"DropAccentsVersion", "Versión", true, "version"},
    {"DropAccentsNandu", "Ñandú", true, "nandu"},
    {"DropAccentsKeepsSpacing", "Ça   va, été!", true, "ca va ete"},
    {"DropAccentsEmpty", "!!!", true, ""},
};

// Each instance is named after its case, so a failure reports the case by name rather than by
// index.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTest, ::testing::ValuesIn(NORMALIZE_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(NormalizeText, ResultIsStableUnderASecondPass) {
    // Default options keep accents; the mix of numerals, ligatures, quotes and full-width letters
    // checks that the output is a fixed point.
    const std::string once = normalize_text("Ⅻ Capítulo ½ — ﬀ “citas” ＡＢＣ");
    EXPECT_EQ(normalize_text(once), once);
}

TEST(NormalizeText, PiecesGiveTheSameAsTheWhole) {
    // Decomposed accents, final sigma, ligatures, CJK without any ASCII, emoji outside the BMP, and a
    // byte that is not UTF-8: wherever a piece ends, nothing may change.
    const std::string text =
        "Cafe\xCC\x81 ΟΔΟΣ ΑΣ.Β \xEF\xAC\x81n x\xC2\xB2 12.5 \xC3\x91"
        "and\xC3\xBA "
        "中文中文中文中文中文中文中文中文 \xF0\x9F\x91\x8B\xF0\x9F\x91\x8B\xF0\x9F\x91\x8B "
        "e\xCC\x81\xCC\xA3\xCC\x81 caf\xE9 fin_de_l\xC3\xADnea\r\n\tVERSI\xC3\x93N";
    // Both accent settings must agree between whole and piecewise normalisation.
    for (const bool drop : {false, true}) {
        const std::string whole = normalize_text(text, {.drop_accents = drop});
        ASSERT_FALSE(whole.empty());
        // From 16 bytes on, the second half of every piece holds a safe place to cut.
        for (std::size_t piece = 16; piece <= 64; ++piece) {
            // piece is the chunk size in bytes; sizes 16 through 64 give 49 cut patterns, landing
            // cuts inside multi-byte sequences and combining runs.
            EXPECT_EQ(detail::normalize_text_in_pieces(text, {.drop_accents = drop}, piece), whole)
                << "piece " << piece << " drop " << drop;
        }
    }
}

// Every document's normalised text is held until the batch is compared: it must not keep the room it was
// written in, several times its size.
TEST(NormalizeText, KeepsNoSpareRoom) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "Versión FINAL del contrato, cláusula " + std::to_string(i) + ". ";
    }
    for (const bool drop : {false, true}) {
        const std::string words = normalize_text(text, {.drop_accents = drop});
        // Slack is capped at one eighth of the size: a result of 800 bytes may have at most 900
        // bytes of capacity.
        EXPECT_LE(words.capacity(), words.size() + words.size() / 8) << "drop " << drop;
    }
}

// Expected membership of one code point in each class; both false means it is neither a word
// character nor a space.
struct CharClassCase {
    char32_t c;
    bool word;
    bool space;
};

TEST(CharacterClasses, FollowTheUnicodeProperties) {
    // 0x110000 lies above the last Unicode code point and must fall in neither class, as must
    // U+0000.
    const CharClassCase cases[] = {
        {U'a', true, false},    {U'Z', true, false},   {U'7', true, false},      {U'_', true, false},
        {U'ñ', true, false},    {U'ǅ', true, false},   {U'ʰ', true, false},      {U'中', true, false},
        {U'Ⅻ', true, false},    {U'½', true, false},   {U'٣', true, false},      {U'〇', true, false},
        {U' ', false, true},    {U'\t', false, true},  {U'\n', false, true},     {U'\v', false, true},
        {U'\f', false, true},   {U'\r', false, true},  {0x85, false, true},      {0xA0, false, true},
        {0x1680, false, true},  {0x2000, false, true}, {0x200A, false, true},    {0x2028, false, true},
        {0x2029, false, true},  {0x202F, false, true}, {0x205F, false, true},    {0x3000, false, true},
        {0x1C, false, true},    {0x1F, false, true},   {0x200B, false, false},   {0xFEFF, false, false},
        {0x0301, false, false}, {U'-', false, false},  {0x203F, false, false},   {0xFFFD, false, false},
        {U'$', false, false},   {0x00, false, false},  {0x110000, false, false},
    };
    for (const CharClassCase& c : cases) {
        // Printing the code point in hex identifies which row failed.
        EXPECT_EQ(detail::is_word_char(c.c), c.word) << "U+" << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(detail::is_space_char(c.c), c.space) << "U+" << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace tramelo::core
