/*
 * Tests WordPieceTokenizer in two ways. First, texts from a JSON-lines file must encode to the ids
 * stored next to them. Second, a vocabulary small enough to read by eye shows how ill-formed
 * bytes, special pieces, truncation, unknown words, batches and bad vocabularies are handled. The
 * reference cases share one tokenizer per pair of lowercase flag and maximum length, built lazily
 * from the vocabulary file. The last test covers reading options from a tokenizer configuration in
 * JSON.
 */
#include "tramelo/core/semantic/wordpiece.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tramelo/core/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core::semantic {
namespace {

using Ids = std::vector<std::int32_t>;

// The vocabulary and the ids that the reference tokenizer library gave, made by scripts/make-tokenizer-cases.
const std::filesystem::path DATA = std::filesystem::path(TRAMELO_TEST_DATA) / "tokenizer";

// One line of cases.jsonl: the options to build the tokenizer with, the text to encode and the ids
// expected back.
struct ReferenceCase {
    std::string name;
    bool lowercase;
    std::size_t max_length;
    std::string text;
    Ids ids;
};

// The first line is skipped as a header. Each later line must be a JSON object with all five keys,
// or parse or at throws and the test fails. A file that cannot be opened yields no lines, and
// expect_agreement reports the empty list.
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

// Dumps the text as a JSON string with ensure_ascii on, so control and non-ASCII characters appear
// as escapes in failure messages.
std::string escaped(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true);
}

// Runs every reference case whose name starts (or does not start) with "random" and reports each
// disagreement with its text, so that a failure says where to look.
void expect_agreement(bool random_ones) {
    const std::vector<ReferenceCase> cases = reference_cases();
    ASSERT_FALSE(cases.empty()) << "no reference cases in " << DATA;
    // Keyed by (lowercase, max_length), so the vocabulary file is read once per option pair rather
    // than once per case.
    std::map<std::pair<bool, std::size_t>, std::unique_ptr<WordPieceTokenizer>> tokenizers;
    std::size_t checked = 0;
    for (const ReferenceCase& c : cases) {
        // Splitting by name prefix puts the random and the hand-picked cases in separate tests, so
        // each kind fails on its own.
        if (c.name.starts_with("random") != random_ones) {
            continue;
        }
        // operator[] inserts a null pointer for a new key, and the check below fills it.
        auto& tokenizer = tokenizers[{c.lowercase, c.max_length}];
        if (!tokenizer) {
            tokenizer = std::make_unique<WordPieceTokenizer>(
                WordPieceTokenizer::from_file(DATA / "vocab.txt", {c.lowercase, c.max_length}));
        }
        EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.name << ": " << escaped(c.text);
        ++checked;
    }
    // Guards against a file holding cases of only one kind, where this test would otherwise pass
    // without checking anything.
    EXPECT_GT(checked, 0u);
}

TEST(WordPieceTest, HardCasesAgreeWithReferenceLibrary) {
    expect_agreement(false);
}

TEST(WordPieceTest, RandomTextsAgreeWithReferenceLibrary) {
    expect_agreement(true);
}

// A vocabulary small enough to read: ids are line numbers.
const char* const SMALL_VOCAB =
    "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nhola\nmundo\n[\n]\ns\n##e\n##p\n.\nun\n##able\na\n##a\n";
// The enumerators follow the vocabulary's lines from zero, so PAD is 0 and A_, the piece "##a", is
// 16. E_ and P_ are "##e" and "##p".
enum : std::int32_t { PAD, UNK, CLS, SEP, MASK, HOLA, MUNDO, OPEN, CLOSE, S, E_, P_, DOT, UN, ABLE, A, A_ };

// Each case is also compared with encoding its repaired bytes, so dropping bad bytes must act
// exactly like dropping U+FFFD. The overlong bytes between "hola" and "mundo" do not act as a
// space, which leaves one word with no piece sequence and so one UNK. In "[SE\x80P]" the special
// piece no longer matches. The rest lowercases to "sep" between two punctuation pieces and splits
// into s, ##e, ##p.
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
    for (const Case& c : cases) {
        EXPECT_EQ(t.encode(c.bytes), c.ids) << c.name;
        EXPECT_EQ(t.encode(c.bytes), t.encode(utf8::repair(c.bytes))) << c.name;
    }
}

TEST(WordPieceTest, SpecialPiecesTruncationAndUnknownWords) {
    const WordPieceTokenizer t(SMALL_VOCAB);
    // Even an empty text gets the two framing pieces.
    EXPECT_EQ(t.encode(""), (Ids{CLS, SEP}));
    // "[SEP]" and "[MASK]" are matched whole inside the text, with no spaces needed around them.
    EXPECT_EQ(t.encode("hola[SEP]mundo[MASK]"), (Ids{CLS, HOLA, SEP, MUNDO, MASK, SEP}));
    // "unab" starts with "un", but no piece covers the rest, so the whole word becomes a single
    // UNK and not a partial split.
    EXPECT_EQ(t.encode("unable unab"), (Ids{CLS, UN, ABLE, UNK, SEP}));
    // A word far past the 100-character limit is one unknown piece, however long.
    EXPECT_EQ(t.encode(std::string(1000000, 'a') + " hola"), (Ids{CLS, UNK, HOLA, SEP}));

    // max_length counts [CLS] and [SEP], so 4 leaves room for two pieces. "aaaa" keeps "a" and
    // "##a" and loses the rest, which shows that truncation counts pieces, not words.
    const WordPieceTokenizer four(SMALL_VOCAB, {true, 4});
    EXPECT_EQ(four.encode("hola mundo hola"), (Ids{CLS, HOLA, MUNDO, SEP}));
    EXPECT_EQ(four.encode("aaaa"), (Ids{CLS, A, A_, SEP})) << "cut inside a word";
    // A length of 2 holds only the framing pieces, so even the special piece written in the text
    // is dropped.
    const WordPieceTokenizer two(SMALL_VOCAB, {true, 2});
    EXPECT_EQ(two.encode("hola [SEP]"), (Ids{CLS, SEP}));

    // Without [MASK] in the vocabulary, "[MASK]" is ordinary text.
    const WordPieceTokenizer no_mask("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[\n]\nmask\n");
    // Ids are this vocabulary's lines: [CLS] 2, "[" 4, "mask" 6, "]" 5, [SEP] 3. Lowercasing turns
    // "MASK" into "mask".
    EXPECT_EQ(no_mask.encode("[MASK]"), (Ids{2, 4, 6, 5, 3}));
}

// encode_batch must give encode's output for each text at the same index, including for an empty
// text. An empty batch gives an empty result.
TEST(WordPieceTest, BatchKeepsOrder) {
    const WordPieceTokenizer t(SMALL_VOCAB);
    const std::vector<std::string> texts = {"hola", "", "mundo hola", "[SEP]", "unable"};
    const auto batch = t.encode_batch(texts);
    ASSERT_EQ(batch.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(batch[i], t.encode(texts[i])) << texts[i];
    }
    EXPECT_TRUE(t.encode_batch({}).empty());
}

TEST(WordPieceTest, VocabularyFileReading) {
    const std::string base = "[PAD]\n[UNK]\n[CLS]\n[SEP]\nhola\n";
    // The ids 2, 4, 3 are [CLS], "hola" on the fifth line and [SEP]. A last line without a line
    // end still counts.
    EXPECT_EQ(WordPieceTokenizer("[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\nhola").encode("hola"), (Ids{2, 4, 3}))
        << "CRLF line ends, no final line end";
    // With "hola" on both the fifth and the sixth line, it encodes as 5, the id of the later line.
    EXPECT_EQ(WordPieceTokenizer(base + "hola\n").encode("hola"), (Ids{2, 5, 3}))
        << "a repeated piece keeps its later line";
    const WordPieceTokenizer t(base);
    EXPECT_EQ(t.vocab_size(), 5u);
    EXPECT_EQ(t.pad_id(), 0);
    EXPECT_EQ(t.unk_id(), 1);

    // Each bad vocabulary must throw InvalidValueError whose message contains `says`. "línea 6" is
    // expected because base takes five lines, so the overlong line is the sixth.
    struct Bad {
        const char* name;
        std::string text;
        const char* says;
    };
    const std::vector<Bad> bad = {
        {"empty", "", "vacío"},
        {"not UTF-8", base + "\xFF\xFE\n", "UTF-8"},
        {"no [UNK]", "[PAD]\n[CLS]\n[SEP]\n", "«[UNK]»"},
        {"no [PAD]", "[UNK]\n[CLS]\n[SEP]\n", "«[PAD]»"},
        {"special piece in the wrong case", "[PAD]\n[UNK]\n[cls]\n[SEP]\n", "«[CLS]»"},
        {"a line far too long", base + std::string(MAX_VOCAB_LINE_BYTES + 1, 'x') + "\n", "línea 6"},
        {"binary data", std::string("\x00\x01\x02\x03", 4) + "PK", "falta"},
    };
    // try and catch are used instead of EXPECT_THROW so the message can be checked. Any other
    // exception type escapes and fails the test.
    for (const Bad& b : bad) {
        try {
            WordPieceTokenizer{b.text};
            ADD_FAILURE() << b.name << ": accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << b.name << ": " << e.what();
        }
    }
    // A max_length of 1 cannot hold both [CLS] and [SEP], so the constructor rejects it.
    EXPECT_THROW(WordPieceTokenizer(base, {true, 1}), InvalidValueError) << "no room for [CLS] and [SEP]";

    testing::TempDir dir;
    try {
        // A missing file throws FileSystemError naming the path. A readable file with a bad
        // vocabulary throws InvalidValueError naming both the path and the problem. A directory
        // throws FileSystemError.
        WordPieceTokenizer::from_file(dir / "vocab.txt");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "vocab.txt").string()), std::string::npos) << e.what();
    }
    const auto broken = dir.write("broken.txt", "[PAD]\n[CLS]\n[SEP]\n");
    try {
        WordPieceTokenizer::from_file(broken);
        ADD_FAILURE() << "a vocabulary without [UNK] was accepted";
    } catch (const InvalidValueError& e) {
        EXPECT_NE(std::string(e.what()).find(broken.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("«[UNK]»"), std::string::npos) << e.what();
    }
    EXPECT_THROW(WordPieceTokenizer::from_file(dir.path()), FileSystemError) << "a folder";
}

// lowercase defaults to true when do_lower_case is absent. strip_accents must be null or equal to
// do_lower_case, tokenize_chinese_chars must not be false, and text that is not a JSON object is
// rejected. max_length always comes from the second argument, even when model_max_length is
// present.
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
    for (const char* bad :
         {"", "[]", "{", R"({"do_lower_case": "yes"})", R"({"do_lower_case": true, "strip_accents": false})",
          R"({"do_lower_case": false, "strip_accents": true})", R"({"tokenize_chinese_chars": false})"}) {
        EXPECT_THROW(tokenizer_options_from_config(bad, 256), InvalidValueError) << bad;
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
