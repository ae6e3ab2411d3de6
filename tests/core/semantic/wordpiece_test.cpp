/*
 * Checks WordPieceTokenizer against data from a reference tokenizer library: whole texts from
 * cases.jsonl, and the word splitting of every Unicode code point from code_points.txt. Reference
 * cases are grouped by their lowercase and max_length options, with one tokenizer built for each
 * group. A small vocabulary whose ids are its line numbers then covers invalid UTF-8, special
 * pieces, truncation, batches, vocabulary file errors and the options read from a tokenizer
 * config.
 */
#include "tramelo/core/semantic/wordpiece.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core::semantic {
namespace {

using Ids = std::vector<std::int32_t>;

// The vocabulary and the ids that the reference tokenizer library gave, made by scripts/make-tokenizer-cases.
const std::filesystem::path DATA = std::filesystem::path(TRAMELO_TEST_DATA) / "tokenizer";

// One line of cases.jsonl: the options, the input text and the ids the reference library produced
// for it.
struct ReferenceCase {
    std::string name;
    bool lowercase;
    std::size_t max_length;
    std::string text;
    Ids ids;
};

// A file that cannot be opened yields no lines and an empty result, which expect_agreement's
// assertion reports; a malformed line throws from parse or at().
std::vector<ReferenceCase> reference_cases() {
    std::ifstream in(DATA / "cases.jsonl");
    std::vector<ReferenceCase> cases;
    std::string line;
    std::getline(in, line);  // the header: which library made the ids
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        cases.push_back({j.at("name"), j.at("lowercase"), j.at("max_length"), j.at("text"), j.at("ids")});
    }
    return cases;
}

std::string escaped(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true);
}

// Runs every reference case whose name starts (or does not start) with "random" and reports each
// disagreement with its text, so that a failure says where to look.
void expect_agreement(bool random_ones) {
    const std::vector<ReferenceCase> cases = reference_cases();
    ASSERT_FALSE(cases.empty()) << "no reference cases in " << DATA;
    // Keyed by (lowercase, max_length), so the vocabulary file is read once per combination, not
    // once per case.
    std::map<std::pair<bool, std::size_t>, std::unique_ptr<WordPieceTokenizer>> tokenizers;
    std::size_t checked = 0;
    for (const ReferenceCase& c : cases) {
        // random_ones picks which half runs, so the two tests split the file between them.
        if (c.name.starts_with("random") != random_ones) {
            continue;
        }
        auto& tokenizer = tokenizers[{c.lowercase, c.max_length}];
        if (!tokenizer) {
            tokenizer = std::make_unique<WordPieceTokenizer>(
                WordPieceTokenizer::from_file(DATA / "vocab.txt", {c.lowercase, c.max_length}));
        }
        EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.name << ": " << escaped(c.text);
        ++checked;
    }
    // Fails when the filter matched no case, which would otherwise pass with nothing checked.
    EXPECT_GT(checked, 0u);
}

TEST(WordPieceTest, HardCasesAgreeWithReferenceLibrary) {
    expect_agreement(false);
}

TEST(WordPieceTest, RandomTextsAgreeWithReferenceLibrary) {
    expect_agreement(true);
}

// Each dot-separated field is a code point in hex, appended as UTF-8: "41.30A" gives "A" followed
// by U+030A.
std::string spelled(std::string_view dotted_hex) {
    std::string out;
    std::stringstream in{std::string(dotted_hex)};
    std::string part;
    while (std::getline(in, part, '.')) {
        utf8::append(out, static_cast<char32_t>(std::stoul(part, nullptr, 16)));
    }
    return out;
}

// Hangul syllable decomposition as the Unicode standard defines it: leading consonant from s /
// 588, vowel from (s % 588) / 28, and a trailing consonant only when s % 28 is not zero. U+AC01
// has s = 1 and gives U+1100 U+1161 U+11A8; U+AC00 gives only the first two.
std::string hangul_jamo(char32_t c) {
    const char32_t s = c - 0xAC00;
    std::string out;
    utf8::append(out, 0x1100 + s / 588);
    utf8::append(out, 0x1161 + (s % 588) / 28);
    if (s % 28 != 0) {
        utf8::append(out, 0x11A7 + s % 28);
    }
    return out;
}

// What the reference library made of "a" + c + "b" for every code point c, one class a code point, as
// scripts/make-tokenizer-cases wrote it to code_points.txt.
struct CodePointTable {
    // One byte per code point, indexed by the code point itself; 0 means code_points.txt had no
    // line covering it.
    std::vector<char> classes = std::vector<char>(0x110000, 0);
    // Filled only for classes 'm' and 'M': the exact words expected from "a" + c + "b".
    std::map<char32_t, std::vector<std::string>> mapped;
};

// Each line holds a mode, a class letter and a first code point in hex; blank lines and lines
// starting with '#' are skipped, and each mode gets its own table.
std::map<std::string, CodePointTable> code_point_tables() {
    std::map<std::string, CodePointTable> tables;
    std::ifstream in(DATA / "code_points.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string mode, cls, first, rest;
        fields >> mode >> cls >> first;
        CodePointTable& table = tables[mode];
        const auto c = static_cast<char32_t>(std::stoul(first, nullptr, 16));
        // For 'M' the remaining fields are the expected words in full; for 'm' only the first
        // field is used, as c's mapped form.
        if (cls == "m" || cls == "M") {
            table.classes[c] = cls[0];
            std::vector<std::string>& words = table.mapped[c];
            while (fields >> rest) {
                words.push_back(spelled(rest));
            }
            if (cls == "m") {
                // The mapping replaces c inside one word, so it is wrapped in "a" and "b".
                words = {"a" + words.at(0) + "b"};
            }
        } else {
            // Any other class gives the last code point of an inclusive range, so one line can
            // class a whole block.
            fields >> rest;
            for (auto k = c; k <= std::stoul(rest, nullptr, 16); ++k) {
                table.classes[k] = cls[0];
            }
        }
    }
    return tables;
}

TEST(WordPieceTest, EveryCodePointAgreesWithReferenceLibrary) {
    const auto tables = code_point_tables();
    // Only the mode spelled "lower" turns lower-casing on when splitting.
    ASSERT_EQ(tables.size(), 2u) << "code_points.txt has the lower-cased and the cased settings";
    for (const auto& [mode, table] : tables) {
        std::size_t failures = 0;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Surrogates have no UTF-8 form, so they are skipped and need no line in the file.
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            std::string ch;
            utf8::append(ch, c);
            std::vector<std::string> expected;
            switch (table.classes[c]) {
                // 'K' keeps c inside the word, 'D' drops it so a and b join, 'S' separates them
                // and yields nothing itself, 'P' becomes a word of its own, 'H' becomes its jamo,
                // and 'm' or 'M' use the words listed in the file.
                case 'K':
                    expected = {"a" + ch + "b"};
                    break;
                case 'D':
                    expected = {"ab"};
                    break;
                case 'S':
                    expected = {"a", "b"};
                    break;
                case 'P':
                    expected = {"a", ch, "b"};
                    break;
                case 'H':
                    expected = {"a" + hangul_jamo(c) + "b"};
                    break;
                case 'm':
                case 'M':
                    expected = table.mapped.at(c);
                    break;
                default:
                    // continue here leaves the switch and goes on to the next code point, skipping
                    // the comparison.
                    ADD_FAILURE() << mode << ": no line for U+" << std::hex << static_cast<unsigned>(c);
                    continue;
            }
            const auto got = detail::split_words("a" + ch + "b", mode == "lower");
            // A character newer than this system's ICU cannot be judged by it: the library's own tables
            // may be newer (its case pairs are Unicode 16's). And the library has no decomposition for
            // U+11938 (Dives Akuru vowel sign o), which ICU decomposes.
            const bool unknown_here = u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED || c == 0x11938;
            // ++failures runs only on a mismatch that counts, so every such mismatch is counted
            // but only the first 20 per mode are reported.
            if (got != expected && !unknown_here && ++failures <= 20) {
                ADD_FAILURE() << mode << " U+" << std::hex << static_cast<unsigned>(c) << ": "
                              << nlohmann::json(got).dump(-1, ' ', true) << " instead of "
                              << nlohmann::json(expected).dump(-1, ' ', true);
            }
        }
        EXPECT_EQ(failures, 0u) << mode;
    }
}

// A vocabulary small enough to read: ids are line numbers.
const char* const SMALL_VOCAB =
    "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nhola\nmundo\n[\n]\ns\n##e\n##p\n.\nun\n##able\na\n##a\n";
// One name per vocabulary line in order; E_, P_ and A_ are "##e", "##p" and "##a".
enum : std::int32_t { PAD, UNK, CLS, SEP, MASK, HOLA, MUNDO, OPEN, CLOSE, S, E_, P_, DOT, UN, ABLE, A, A_ };

TEST(WordPieceTest, BytesThatAreNotUtf8AreDroppedLikeTheReplacementCharacter) {
    const WordPieceTokenizer t(SMALL_VOCAB);
    struct Case {
        const char* name;
        std::string bytes;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {"inside a word", "ho\xFFla", {CLS, HOLA, SEP}},
        {"truncated sequence at the end", "hola\xC3", {CLS, HOLA, SEP}},
        {"encoded surrogate", "hola \xED\xA0\x80mundo", {CLS, HOLA, MUNDO, SEP}},
        {"overlong form of a space", "hola\xC0\xA0mundo", {CLS, UNK, SEP}},
        // Special pieces are matched before anything is dropped, so bytes inside one break it.
        {"inside a special piece", "[SE\x80P]", {CLS, OPEN, S, E_, P_, CLOSE, SEP}},
    };
    // A dropped sequence never splits a word: "ho\xFFla" is still hola, and the overlong space
    // does not act as a space. That makes "holamundo" one word with no ##mundo piece, so it
    // becomes [UNK]. The second check holds encoding to the same result as on utf8::repair's
    // output.
    for (const Case& c : cases) {
        EXPECT_EQ(t.encode(c.bytes), c.ids) << c.name;
        EXPECT_EQ(t.encode(c.bytes), t.encode(utf8::repair(c.bytes))) << c.name;
    }
}

TEST(WordPieceTest, SpecialPiecesTruncationAndUnknownWords) {
    const WordPieceTokenizer t(SMALL_VOCAB);
    // Even empty text gets [CLS] and [SEP].
    EXPECT_EQ(t.encode(""), (Ids{CLS, SEP}));
    // Special pieces are found without surrounding spaces and keep their own ids.
    EXPECT_EQ(t.encode("hola[SEP]mundo[MASK]"), (Ids{CLS, HOLA, SEP, MUNDO, MASK, SEP}));
    // In "unab", un and ##a match but nothing matches the final b, so the whole word becomes one
    // [UNK], not un followed by [UNK].
    EXPECT_EQ(t.encode("unable unab"), (Ids{CLS, UN, ABLE, UNK, SEP}));
    // A word far past the 100-character limit is one unknown piece, however long.
    EXPECT_EQ(t.encode(std::string(1000000, 'a') + " hola"), (Ids{CLS, UNK, HOLA, SEP}));

    // max_length counts [CLS] and [SEP], so 4 leaves room for two pieces.
    const WordPieceTokenizer four(SMALL_VOCAB, {true, 4});
    EXPECT_EQ(four.encode("hola mundo hola"), (Ids{CLS, HOLA, MUNDO, SEP}));
    // "aaaa" splits as a ##a ##a ##a, and the cut keeps the first two pieces.
    EXPECT_EQ(four.encode("aaaa"), (Ids{CLS, A, A_, SEP})) << "cut inside a word";
    const WordPieceTokenizer two(SMALL_VOCAB, {true, 2});
    // With room only for [CLS] and [SEP], all text is dropped, a special piece included.
    EXPECT_EQ(two.encode("hola [SEP]"), (Ids{CLS, SEP}));

    // Without [MASK] in the vocabulary, "[MASK]" is ordinary text.
    const WordPieceTokenizer no_mask("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[\n]\nmask\n");
    // In this vocabulary [ is 4, ] is 5 and mask is 6; the lowercased word matches mask.
    EXPECT_EQ(no_mask.encode("[MASK]"), (Ids{2, 4, 6, 5, 3}));
}

TEST(WordPieceTest, BatchKeepsOrder) {
    const WordPieceTokenizer t(SMALL_VOCAB);
    const std::vector<std::string> texts = {"hola", "", "mundo hola", "[SEP]", "unable"};
    const auto batch = t.encode_batch(texts);
    ASSERT_EQ(batch.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(batch[i], t.encode(texts[i])) << texts[i];
    }
    // An empty batch gives an empty result.
    EXPECT_TRUE(t.encode_batch({}).empty());
}

TEST(WordPieceTest, VocabularyFileReading) {
    const std::string base = "[PAD]\n[UNK]\n[CLS]\n[SEP]\nhola\n";
    // [CLS] 2, hola 4, [SEP] 3.
    EXPECT_EQ(WordPieceTokenizer("[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\nhola").encode("hola"), (Ids{2, 4, 3}))
        << "CRLF line ends, no final line end";
    EXPECT_EQ(WordPieceTokenizer(base + "hola\n").encode("hola"), (Ids{2, 5, 3}))
        << "a repeated piece keeps its later line";
    const WordPieceTokenizer t(base);
    // Five lines, five pieces, with [PAD] and [UNK] at the ids of their lines.
    EXPECT_EQ(t.vocab_size(), 5u);
    EXPECT_EQ(t.pad_id(), 0);
    EXPECT_EQ(t.unk_id(), 1);

    struct Bad {
        const char* name;
        std::string text;
        const char* says;
    };
    // Each vocabulary must throw InvalidValueError naming the fragment; any other exception type
    // escapes the try and fails the test.
    const std::vector<Bad> bad = {
        {"empty", "", "vacío"},
        {"not UTF-8", base + "\xFF\xFE\n", "UTF-8"},
        {"no [UNK]", "[PAD]\n[CLS]\n[SEP]\n", "«[UNK]»"},
        {"no [PAD]", "[UNK]\n[CLS]\n[SEP]\n", "«[PAD]»"},
        {"special piece in the wrong case", "[PAD]\n[UNK]\n[cls]\n[SEP]\n", "«[CLS]»"},
        {"a line far too long", base + std::string(MAX_VOCAB_LINE_BYTES + 1, 'x') + "\n", "línea 6"},
        {"binary data", std::string("\x00\x01\x02\x03", 4) + "PK", "falta"},
    };
    for (const Bad& b : bad) {
        try {
            WordPieceTokenizer{b.text};
            ADD_FAILURE() << b.name << ": accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << b.name << ": " << e.what();
        }
    }
    // max_length 1 cannot hold both [CLS] and [SEP].
    EXPECT_THROW(WordPieceTokenizer(base, {true, 1}), InvalidValueError) << "no room for [CLS] and [SEP]";

    testing::TempDir dir;
    try {
        WordPieceTokenizer::from_file(dir / "vocab.txt");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const FileSystemError& e) {
        // The error names the path that was asked for.
        EXPECT_NE(std::string(e.what()).find((dir / "vocab.txt").string()), std::string::npos) << e.what();
    }
    const auto broken = dir.write("broken.txt", "[PAD]\n[CLS]\n[SEP]\n");
    try {
        WordPieceTokenizer::from_file(broken);
        ADD_FAILURE() << "a vocabulary without [UNK] was accepted";
    } catch (const InvalidValueError& e) {
        // A vocabulary read from a file reports the file's path together with the missing piece.
        EXPECT_NE(std::string(e.what()).find(broken.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("«[UNK]»"), std::string::npos) << e.what();
    }
    // A directory given as the file is also a FileSystemError.
    EXPECT_THROW(WordPieceTokenizer::from_file(dir.path()), FileSystemError) << "a folder";
}

// max_length always comes from the second argument; model_max_length 512 in the config does not
// change it.
TEST(WordPieceTest, OptionsFromTokenizerConfig) {
    struct Case {
        const char* json;
        bool lowercase;
    };
    const std::vector<Case> good = {
        {"{}", true},
        {R"({"do_lower_case": true, "strip_accents": null, "tokenize_chinese_chars": true})", true},
        {R"({"do_lower_case": false})", false},
        {R"({"do_lower_case": false, "strip_accents": false, "model_max_length": 512})", false},
    };
    for (const Case& c : good) {
        const WordPieceOptions o = tokenizer_options_from_config(c.json, 128);
        EXPECT_EQ(o.lowercase, c.lowercase) << c.json;
        EXPECT_EQ(o.max_length, 128u) << c.json;
    }
    // Refused: empty or non-object JSON, a non-boolean do_lower_case, strip_accents that disagrees
    // with do_lower_case, and tokenize_chinese_chars set to false.
    for (const char* bad :
         {"", "[]", "{", R"({"do_lower_case": "yes"})", R"({"do_lower_case": true, "strip_accents": false})",
          R"({"do_lower_case": false, "strip_accents": true})", R"({"tokenize_chinese_chars": false})"}) {
        EXPECT_THROW(tokenizer_options_from_config(bad, 256), InvalidValueError) << bad;
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
