// `tramelo --diff A B`: what it prints as text and as JSON, its colours, and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/env_guard.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/cli/cli.hpp"

namespace tramelo::cli_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Outcome;
using testing::TempDir;

// Runs the command line in-process, with empty standard input and string streams for output and
// error, so each test reads the status and both outputs without starting the built program.
// out_is_terminal defaults to false, which is why the text cases expect no escape sequences.
Outcome run_here(const std::vector<std::string>& args, bool out_is_terminal = false) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::Io io{in, out, err, false, false};
    io.out_is_terminal = out_is_terminal;
    const int status = cli::run(args, io);
    return {status, out.str(), err.str()};
}

// The red-foreground escape sequence; finding it in the output is this file's sign that colour was
// used.
constexpr const char* RED = "\033[31m";

// One text comparison: the two document texts, the exit status expected, and pieces that must each
// appear somewhere in the output. name becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct TextCase {
    const char* name;
    std::string a;
    std::string b;
    int status;
    std::vector<std::string> shown;  // pieces of the output, in no particular order
};

// The expected figures agree with similarity = 2 × shared words / (words in A + words in B). In
// wordChanged both texts have 7 words and share 6, so 12/14 ≈ 86%, with 1 word added and 1
// removed. "same" differs only in where lines break, yet it reads as unchanged at 100%, so the
// comparison is by words. In contextIsCut six words stay on each side of a change, and b7 to b9
// are cut, which splits the output into two blocks.
const TextCase TEXT_CASES[] = {
    {"same", "El contrato se firma\nen Madrid.", "El contrato\nse firma en Madrid.", cli::EXIT_OK,
     {"Sin cambios", "parecido 100%"}},
    {"wordChanged", "El precio es cien euros al mes.", "El precio es doscientos euros al mes.", cli::EXIT_FAILED,
     {"+0 párrafos, \u22120, 2 palabras cambiadas (+1 \u22121); parecido 86%",
      "El precio es [-cien-] {+doscientos+} euros al mes."}},
    {"paragraphAdded", "Uno.\n\nDos.", "Uno.\n\nTres cuatro.\n\nDos.", cli::EXIT_FAILED,
     {"+1 párrafo, \u22120, 2 palabras cambiadas", "{+Tres cuatro.+}"}},
    // Far from a change only a few words are shown, an ellipsis for the rest.
    {"contextIsCut",
     "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 viejo b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11 b12 b13 b14 b15 otro c1 c2 c3 c4 c5 "
     "c6 c7 c8",
     "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 nuevo b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11 b12 b13 b14 b15 c1 c2 c3 c4 c5 c6 c7 "
     "c8",
     cli::EXIT_FAILED,
     {"… a5 a6 a7 a8 a9 a10 [-viejo-] {+nuevo+} b1 b2 b3 b4 b5 b6 …\n\n… b10 b11 b12 b13 b14 b15 [-otro-] c1 c2 c3 "
      "c4 c5 c6 …"}},
    // A control character in a document is shown, not obeyed.
    {"escapesControls", "Hola mundo", "Hola \033[2Jmundo", cli::EXIT_FAILED, {"{+\\033[2Jmundo+}"}},
};

class DiffText : public ::testing::TestWithParam<TextCase> {};

// Each case writes its texts to fresh files; the second file is .md, so a Markdown name is
// compared like plain text.
TEST_P(DiffText, ShowsWhatChangedWithContext) {
    const TextCase& c = GetParam();
    TempDir dir;
    const fs::path a = dir.write("a.txt", c.a);
    const fs::path b = dir.write("b.md", c.b);
    const Outcome o = run_here({"--diff", a.string(), b.string()});
    EXPECT_EQ(o.status, c.status) << o.err;
    // A difference is a result, not an error, so standard error stays empty even when the status
    // is EXIT_FAILED.
    EXPECT_EQ(o.err, "");
    for (const std::string& piece : c.shown) {
        EXPECT_THAT(o.out, HasSubstr(piece));
    }
    // Output is not a terminal here, so no escape sequence may appear. This covers both colour and
    // the ESC that escapesControls puts inside its document.
    EXPECT_THAT(o.out, Not(HasSubstr("\033[")));
}

// Names each instance after its case, e.g. Texts/DiffText.ShowsWhatChangedWithContext/wordChanged.
INSTANTIATE_TEST_SUITE_P(Texts, DiffText, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& p) { return std::string(p.param.name); });

// Colour only on a terminal, and never with NO_COLOR set to something.
TEST(Diff, ColoursOnlyATerminalWithoutNoColor) {
    TempDir dir;
    const fs::path a = dir.write("a.txt", "uno dos tres");
    const fs::path b = dir.write("b.txt", "uno cuatro tres");
    const struct {
        bool terminal;
        std::optional<std::string> no_color;
        bool coloured;
    } cases[] = {{true, std::nullopt, true}, {true, "", true}, {true, "1", false}, {false, std::nullopt, false}};
    for (const auto& c : cases) {
        // A fresh guard for each case; a nullopt in the table stands for NO_COLOR not being set at
        // all.
        testing::EnvGuard env;
        env.set("NO_COLOR", c.no_color);
        const Outcome o = run_here({"--diff", a.string(), b.string()}, c.terminal);
        EXPECT_EQ(o.out.find(RED) != std::string::npos, c.coloured) << c.terminal << " " << c.no_color.value_or("-");
        // The [-…-] markers are printed with or without colour, so the change stays readable
        // either way.
        EXPECT_THAT(o.out, HasSubstr("[-dos-]"));
    }
}

TEST(Diff, JsonSpellsBothTexts) {
    TempDir dir;
    const fs::path a = dir.write("a.txt", "El precio es\ncien euros.");
    // Text A breaks a line inside a sentence and B adds a paragraph. In the change texts checked
    // below, A's single line break comes back as a space, while B's blank line is kept.
    const fs::path b = dir.write("b.txt", "El precio es doscientos euros.\n\nFin.");
    const Outcome o = run_here({"--diff", a.string(), b.string(), "--json"});
    EXPECT_EQ(o.status, cli::EXIT_FAILED);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(o.out);
    EXPECT_EQ(j["a"], a.string());
    EXPECT_EQ(j["b"], b.string());
    // Rebuilding by words: "cien" is removed (1), while "doscientos" and "Fin." are added (2).
    EXPECT_EQ(j["added_words"], 2);
    EXPECT_EQ(j["removed_words"], 1);
    // A has 5 words and B has 6, sharing 4: 2×4/11 = 0.72727…, given to four decimals.
    EXPECT_DOUBLE_EQ(j["similarity"].get<double>(), 0.7273);
    std::string spelled_a;
    std::string spelled_b;
    // Equal and delete pieces spell A, and equal and insert pieces spell B. An unknown op stops
    // the loop, because the two spellings would mean nothing then.
    for (const auto& change : j["changes"]) {
        const std::string op = change["op"];
        ASSERT_TRUE(op == "equal" || op == "delete" || op == "insert") << op;
        spelled_a += op != "insert" ? change["text"].get<std::string>() : "";
        spelled_b += op != "delete" ? change["text"].get<std::string>() : "";
    }
    EXPECT_EQ(spelled_a, "El precio es cien euros.");
    EXPECT_EQ(spelled_b, "El precio es doscientos euros.\n\nFin.");
    // ordered_json keeps the keys in the order they were parsed, so this checks the order in which
    // the program writes them.
    std::vector<std::string> keys;
    for (const auto& item : j.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "similarity", "changes", "added_words", "removed_words"}));
}

// Whatever stops the comparison ends with 2 and the reason on standard error, nothing on standard output.
TEST(Diff, RefusesWithStatusTwo) {
    TempDir dir;
    const fs::path good = dir.write("bueno.txt", "uno dos");
    // An encrypted PDF with one page of text. The refusal expected for it names password
    // protection.
    testing::write_pdf(dir / "cerrado.pdf", {"secreto"}, "clave");
    // A zero-byte file with a .pdf name is refused as an empty PDF, not read as text.
    const fs::path empty_pdf = dir.write("vacio.pdf", "");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"missingSecond", {"--diff", good.string()}, "falta el segundo documento después de --diff"},
        {"missingBoth", {"--diff", "--json"}, "falta el primer documento después de --diff"},
        {"optionOfAnother", {"--diff", good.string(), good.string(), "--yes"}, "la opción --yes no vale con --diff"},
        {"twice", {"--diff", good.string(), good.string(), "--diff"}, "la opción --diff se ha indicado dos veces"},
        {"vanished", {"--diff", good.string(), (dir / "no-existe.txt").string()}, "no-existe.txt no legible: "},
        {"encrypted", {"--diff", (dir / "cerrado.pdf").string(), good.string()},
         "cerrado.pdf no legible: el PDF está protegido con contraseña"},
        {"emptyPdf", {"--diff", good.string(), empty_pdf.string()}, "vacio.pdf no legible: el PDF está vacío"},
        {"notADocument", {"--diff", good.string(), dir.path().string()}, "no legible: "},
    };
    for (const auto& c : cases) {
        const Outcome o = run_here(c.args);
        // Every refusal, whether in the arguments or in reading, ends with EXIT_USAGE and leaves
        // standard output empty.
        EXPECT_EQ(o.status, cli::EXIT_USAGE) << c.name << "\n" << o.err;
        EXPECT_THAT(o.err, HasSubstr(c.said)) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
    }
}

// The built program: its statuses as diff's, and plain text into a pipe even without NO_COLOR.
TEST(Diff, ProgramEndsAsDiffDoes) {
    TempDir dir;
    const fs::path a = dir.write("a.txt", "uno dos tres");
    // A line break and a double space in place of single spaces still count as the same text, so
    // the built program ends with 0.
    const fs::path same = dir.write("igual.txt", "uno\ndos  tres");
    const fs::path other = dir.write("otro.txt", "uno tres");
    const Outcome unchanged = testing::run_program(TRAMELO_EXE, {{"--diff", a.string(), same.string()}});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    const Outcome changed =
        testing::run_program(TRAMELO_EXE, {{"--diff", a.string(), other.string()}, {{"NO_COLOR", std::nullopt}}});
    EXPECT_EQ(changed.status, 1) << changed.err;
    // Three words become two: none added and one removed, and the count uses the singular
    // "palabra".
    EXPECT_THAT(changed.out, StartsWith("+0 párrafos, \u22120, 1 palabra cambiada (+0 \u22121)"));
    EXPECT_THAT(changed.out, HasSubstr("uno [-dos-] tres"));
    EXPECT_THAT(changed.out, Not(HasSubstr("\033[")));
    const Outcome refused = testing::run_program(TRAMELO_EXE, {{"--diff", a.string()}});
    // Status 2 matches EXIT_USAGE in the in-process refusals above, as 0 and 1 match the unchanged
    // and changed cases.
    EXPECT_EQ(refused.status, 2);
}

}  // namespace
}  // namespace tramelo::cli_test
