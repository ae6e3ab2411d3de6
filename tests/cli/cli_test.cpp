// The headless command line on small folders: what it prints, what it leaves on disk and how it ends. Most
// cases run the commands in this process on string streams; those about the process itself (its exit
// status, its terminals, its working folder) start the built program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/cli/cli.hpp"
#include "tramelo/cli/render_text.hpp"
#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/safety.hpp"

namespace tramelo::cli_test {
namespace {

namespace fs = std::filesystem;
using testing::hash_tree;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Launch;
using ::testing::Not;
using testing::Outcome;
using testing::read_file;
using testing::run_program;
using ::testing::StartsWith;
using testing::TempDir;
using testing::Terminal;

// What the commands read, and whether their standard input and error are terminals.
struct Input {
    // Handed to the commands as their standard input. An empty text reads as input that has
    // already ended.
    std::string text;
    // When false, --organize without --yes refuses with status 2 instead of reading an answer.
    bool in_is_terminal = false;
    // When false, no progress line is drawn, so standard error stays empty on a run that succeeds.
    bool err_is_terminal = false;
};

// Runs the command line in this process with `args` (those after the program's name) on string streams.
Outcome run_here(const std::vector<std::string>& args, const Input& input = {}) {
    // The three streams live only for this call; their text is copied into the Outcome before they
    // go, so run.out holds only what was printed on standard output.
    std::istringstream in(input.text);
    std::ostringstream out;
    std::ostringstream err;
    cli::Io io{in, out, err, input.in_is_terminal, input.err_is_terminal};
    const int status = cli::run(args, io);
    return {status, out.str(), err.str()};
}

// Starts the real program named by TRAMELO_EXE. This is for the cases a call in this process
// cannot cover: exit status, pseudo-terminals, working folder, signals and unwritable output.
Outcome run_tramelo(Launch launch) {
    return run_program(TRAMELO_EXE, launch);
}

// Local noon of the given day, so the saved date shown is that day whatever the time zone.
void set_saved_date(const fs::path& p, int year, int month, int day) {
    // Zero-filled first, so minutes and seconds are 0. struct tm counts years from 1900 and months
    // from 0, so year Y and month M are stored as Y - 1900 and M - 1.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies on that day, rather than the test
    // assuming it does or does not.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // Access and modification time both get the same instant.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    // A fatal assertion in a void helper returns from this helper only. The calling test goes on,
    // but the failure is still recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// CONTRACT_V2 differs from this text only in the word for the rent's amount. The two are close
// enough to share a group at the default threshold, yet far enough apart for 0.98 to separate them
// in ThresholdAndRecursiveChangeTheGroups.
constexpr const char* CONTRACT_V1 =
    "Contrato de alquiler de vivienda entre Ana García y Luis Pérez. El arrendador cede al arrendatario el "
    "uso del piso situado en la calle Mayor número 12 de Madrid, por un plazo de un año prorrogable. La "
    "renta mensual es de ochocientos euros, pagaderos dentro de los cinco primeros días de cada mes "
    "mediante transferencia bancaria. El arrendatario entrega una fianza equivalente a una mensualidad. "
    "Los gastos de comunidad corren a cargo del arrendador y los suministros a cargo del arrendatario.";
constexpr const char* CONTRACT_V2 =
    "Contrato de alquiler de vivienda entre Ana García y Luis Pérez. El arrendador cede al arrendatario el "
    "uso del piso situado en la calle Mayor número 12 de Madrid, por un plazo de un año prorrogable. La "
    "renta mensual es de novecientos euros, pagaderos dentro de los cinco primeros días de cada mes "
    "mediante transferencia bancaria. El arrendatario entrega una fianza equivalente a una mensualidad. "
    "Los gastos de comunidad corren a cargo del arrendador y los suministros a cargo del arrendatario.";
// Unrelated to the contracts, so it stays ungrouped at any threshold the tests give except 0.0,
// where it joins them.
constexpr const char* RECIPE =
    "Receta de tortilla de patatas: pelar y cortar las patatas en láminas finas, freírlas a fuego lento "
    "con la cebolla, batir los huevos con sal, mezclar y cuajar en la sartén por ambos lados.";

// Two versions of a contract, an identical copy of the first, an unrelated recipe and an empty file.
struct Archive {
    // Every path of the archive is written below this folder, and the organised output is made
    // inside it too.
    TempDir dir;

    // Days 1, 3, 5, 7 and 9 of one month give each file a saved day of its own, which the expected
    // output quotes. v2 is saved before the copy, so it is the names that make v2 the proposed
    // final, as its reason line says.
    Archive() {
        add("Contrato v1.txt", CONTRACT_V1, 1);
        add("Contrato v2.txt", CONTRACT_V2, 3);
        add("Contrato copia.txt", CONTRACT_V1, 5);
        add("Receta.txt", RECIPE, 7);
        add("vacío.txt", "", 9);
    }
    // write returns the written file's path, which set_saved_date then stamps. rel may include
    // subfolders, as "sub/Contrato v3.txt" does.
    void add(const fs::path& rel, const char* text, int march_day) const {
        set_saved_date(dir.write(rel, text), 2026, 3, march_day);
    }
    std::string folder() const { return dir.path().string(); }
    // The folder an organisation writes into, inside the analysed folder itself. Several tests
    // check that it does not exist after a run that changed nothing.
    fs::path output() const { return dir / std::string(core::ORGANIZED_FOLDER_NAME); }
};

// Runs the core analysis directly, with the local engine (prefer_semantic false), so that labels
// and percentages in the expected output come from the same computation rather than being typed
// into the tests.
core::AnalysisResult analyze_here(const fs::path& folder, double threshold = core::DEFAULT_THRESHOLD,
                                  bool recursive = false) {
    core::AnalyzeOptions options;
    options.recursive = recursive;
    options.prefer_semantic = false;
    return core::analyze(folder, threshold, options);
}

// ---- analysing ----

TEST(CliAnalyze, PrintsTheWindowsChipsCardsAndSentenceAsText) {
    // The expected text below is partly built from this core result: the group's label and
    // percentages vary with the engine's numbers, while the rest is fixed.
    Archive archive;
    const core::AnalysisResult result = analyze_here(archive.dir.path());
    ASSERT_EQ(result.groups.size(), 1u);
    const core::Group& group = result.groups[0];
    ASSERT_EQ(group.size(), 3u);
    // Returns the member's similarity as whole_percent writes it, with the last character dropped
    // and " %" appended, the form the member rows use. It returns "?" when no member has that
    // name, which makes the comparison fail visibly.
    auto similarity_of = [&](const std::string& name) {
        for (const auto& d : group.documents) {
            if (d->name() == name) {
                // Said as whom it is most alike: "97 % con v1".
                // Rebuilt rather than inserted into: GCC 12 at -O3 warns falsely about an insert's overlap.
                std::string percent = core::whole_percent(d->similarity);
                percent.pop_back();
                percent.append(" %");
                return percent;
            }
        }
        return std::string("?");
    };

    // Input keeps its defaults here: standard error is no terminal and no answer is typed;
    // --analyze asks nothing.
    const Outcome run = run_here({"--analyze", archive.folder()});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, IsEmpty()) << "no progress line when standard error is not a terminal";
    // The chips count 5 documents, 1 group, 1 clone and 2 ungrouped: the recipe, plus the empty
    // file, which is listed as unreadable. The copy's row gives no percentage and names what it is
    // an identical clone of instead.
    const std::string expected =
        "📄 5 documentos   📦 1 grupo   👯 1 clon   🗂 2 sin grupo   🔒 nada salió de tu equipo\n"
        "Motor de comparación: TF-IDF local (n-gramas de caracteres)\n"
        "\n"
        "📦 " +
        group.label + " · 3 documentos · " + core::whole_percent(group.avg_similarity) +
        " similares\n"
        "   Versión final propuesta: Contrato v2.txt es la más reciente según los nombres.\n"
        "   📄 Contrato v1.txt · v1 · " +
        similarity_of("Contrato v1.txt") +
        " con Contrato copia.txt · guardado 2026-03-01\n"
        "   📄 Contrato copia.txt · v1 · CLON idéntico a Contrato v1.txt · guardado 2026-03-05\n"
        "   📄 Contrato v2.txt · v2 · VERSIÓN FINAL · " +
        similarity_of("Contrato v2.txt") +
        " con v1 · guardado 2026-03-03\n"
        "\n"
        "🗂 Sin grupo · 2 documentos irán a «Únicos» (y «No legibles»)\n"
        "   📄 Receta.txt · guardado 2026-03-07\n"
        "   • vacío.txt · no legible: documento vacío o sin texto extraíble\n"
        "\n"
        "Se agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y «No legibles»). Nada se ha "
        "movido todavía.\n";
    // The whole text is compared, so any change of spacing, emoji or line order in the listing
    // shows up here.
    EXPECT_EQ(run.out, expected);
}

// An empty folder prints no group, loose or summary card: only the chips, the engine line and the
// message saying which formats are read.
TEST(CliAnalyze, AnEmptyFolderShowsTwoChipsAndTheEmptyResult) {
    TempDir empty;
    const Outcome run = run_here({"--analyze", empty.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // A dash stands for the engine whenever nothing was compared: here no documents, and in
    // NamesWhatTheSearchPassedOver a single one.
    EXPECT_EQ(run.out,
              "📄 0 documentos   🔒 nada salió de tu equipo\n"
              "Motor de comparación: —\n"
              "\n"
              "No hay documentos en esta carpeta: Tramelo lee PDF, DOCX, ODT, RTF, HTML, TXT y Markdown.\n");
}

// The analysis is not recursive by default. The document one level down is counted for the message
// but not analysed, and the message names --recursive.
TEST(CliAnalyze, AFolderWithDocumentsOnlyBelowSaysHowToIncludeThem) {
    TempDir dir;
    fs::create_directories(dir / "2023");
    dir.write("2023/receta.txt", RECIPE);
    // No --recursive here, on purpose: that is the case the message is for.
    const Outcome run = run_here({"--analyze", dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::HasSubstr("Esta carpeta no tiene documentos, pero su subcarpeta tiene 1.\n"
                                              "Para incluirla, añade --recursive.\n"));
}

// A file name holding an escape sequence, a carriage return or a line break is shown, never obeyed, in the
// listing and in the question before «¿Continuar?», and in what organising and its failures print: no
// terminal is repainted and no line of ours can be faked.
TEST(CliAnalyze, ControlCharactersInNamesAreShownNotObeyed) {
    // The hostile name is added beside the usual five files, so it is listed among real groups and
    // cards.
    Archive archive;
    // The name holds an escape byte, a BEL, a carriage return, and a line break followed by text
    // that copies the confirmation question. It ends with a two-byte sequence that the checks
    // below also forbid.
    const std::string hostile = "Contrato \x1b[2J\x1b]0;hola\x07v3\r\n¿Continuar? s\xc2\x9b.txt";
    archive.add(hostile, CONTRACT_V1, 11);
    // Each such byte is printed as a backslash and three octal digits: ESC as \033, BEL as \007,
    // CR as \015 and LF as \012, and both bytes of the closing pair as well. Printable UTF-8 such
    // as ¿ stays as it is.
    const std::string shown = "Contrato \\033[2J\\033]0;hola\\007v3\\015\\012¿Continuar? s\\302\\233.txt";
    // --organize --copy --yes also prints the name in the question and in what it reports after
    // copying, so both commands go through the same checks.
    const std::vector<std::vector<std::string>> commands = {
        {"--analyze", archive.folder()},
        {"--organize", archive.folder(), "--copy", "--yes"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const Outcome run = run_here(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(shown));
        // Standard error is checked too, for messages about the file that a failure could print.
        for (const std::string& printed : {run.out, run.err}) {
            EXPECT_EQ(printed.find('\x1b'), std::string::npos);
            EXPECT_EQ(printed.find('\r'), std::string::npos);
            EXPECT_EQ(printed.find('\x07'), std::string::npos);
            EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
            // A raw line break followed by the question would look like a prompt of the program's
            // own. Escaped, the text stays on the name's line.
            EXPECT_EQ(printed.find("\n¿Continuar? s"), std::string::npos) << "no line of ours is faked";
        }
    }
}

// Two files of one name in different subfolders read apart: a row names its path below the folder.
TEST(CliAnalyze, RowsInSubfoldersNameTheirPath) {
    TempDir dir;
    dir.write("2023/informe.txt", CONTRACT_V1);
    dir.write("2024/informe.txt", CONTRACT_V2);
    // With --recursive the two files of the same name come from different subfolders, and each row
    // names its path below the analysed folder.
    const Outcome run = run_here({"--analyze", dir.path().string(), "--recursive"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("📄 2023/informe.txt"));
    EXPECT_THAT(run.out, HasSubstr("📄 2024/informe.txt"));
}

TEST(CliAnalyze, JsonCarriesGroupsMembersLooseAndUnreadable) {
    Archive archive;
    // The core result gives the exact label and similarities the JSON must carry, since those vary
    // with the engine.
    const core::AnalysisResult result = analyze_here(archive.dir.path());
    ASSERT_EQ(result.groups.size(), 1u);

    const Outcome run = run_here({"--analyze", archive.folder(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, IsEmpty());
    // ordered_json keeps keys in the order written, so the key lists below check the output's
    // order, not only which keys are there.
    const auto doc = nlohmann::ordered_json::parse(run.out);

    std::vector<std::string> keys;
    for (const auto& item : doc.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "threshold", "backend", "semantic_unavailable", "model",
                                              "groups", "singletons", "unreadable", "skipped"}));
    EXPECT_EQ(doc["folder"], archive.folder());
    // The threshold used when none is given, written as a plain number.
    EXPECT_DOUBLE_EQ(doc["threshold"].get<double>(), 0.9);
    EXPECT_EQ(doc["backend"], "TF-IDF local (n-gramas de caracteres)");
    EXPECT_EQ(doc["semantic_unavailable"], false);
    EXPECT_TRUE(doc["model"].is_null()) << "TF-IDF loads no model";

    ASSERT_EQ(doc["groups"].size(), 1u);
    const auto& group = doc["groups"][0];
    EXPECT_EQ(group["label"], result.groups[0].label);
    EXPECT_DOUBLE_EQ(group["avg_similarity"].get<double>(), *result.groups[0].avg_similarity);
    const auto& members = group["members"];
    ASSERT_EQ(members.size(), 3u);
    // Members appear in this order, the same as the group's documents in the core result. The
    // ASSERT on the name confirms that index i refers to the same member in both.
    const std::vector<std::string> names{"Contrato copia.txt", "Contrato v1.txt", "Contrato v2.txt"};
    const std::vector<std::string> dates{"2026-03-05", "2026-03-01", "2026-03-03"};
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(members[i]["name"], names[i]);
        EXPECT_EQ(members[i]["path"], (archive.dir / names[i]).string());
        EXPECT_EQ(members[i]["saved_date"], dates[i]);
        const auto& expected = result.groups[0].documents[i];
        ASSERT_EQ(expected->name(), names[i]);
        // A member may have no similarity in the result. The key is then written as null, never
        // left out.
        if (expected->similarity) {
            EXPECT_DOUBLE_EQ(members[i]["similarity"].get<double>(), *expected->similarity);
        } else {
            EXPECT_TRUE(members[i]["similarity"].is_null());
        }
    }
    // Only the copy names what it is a clone of, by file name rather than by path.
    EXPECT_EQ(members[0]["clone_of"], "Contrato v1.txt");
    EXPECT_TRUE(members[1]["clone_of"].is_null());
    EXPECT_TRUE(members[2]["clone_of"].is_null());
    EXPECT_GT(members[2]["similarity"].get<double>(), 0.9);
    // The line of versions comes after what was there before it.
    std::vector<std::string> member_keys;
    for (const auto& [key, value] : members[2].items()) {
        member_keys.push_back(key);
    }
    EXPECT_EQ(member_keys, (std::vector<std::string>{"path", "name", "similarity", "clone_of", "saved_date",
                                                     "version", "nearest", "size", "mtime_ns", "device", "inode"}));
    // What --organize --plan checks the file against.
    struct stat st {};
    // The file facts below must equal what stat reports for v2 now; a saved plan is later checked
    // against them.
    ASSERT_EQ(::stat((archive.dir / names[2]).c_str(), &st), 0);
    EXPECT_EQ(members[2]["size"], static_cast<std::uint64_t>(st.st_size));
    // mtime_ns is whole seconds times 1,000,000,000 plus the nanoseconds, as a signed 64-bit
    // number: 5 s and 250 ns give 5000000250. st_mtim is the POSIX timespec of the modification
    // time.
    EXPECT_EQ(members[2]["mtime_ns"], static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(members[2]["device"], static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(members[2]["inode"], static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(members[0]["version"], 1) << "a copy shares the version it copies";
    EXPECT_EQ(members[1]["version"], 1);
    EXPECT_EQ(members[2]["version"], 2);
    // nearest names the member v2 is measured against (v1, by full path), and its similarity
    // equals v2's own.
    EXPECT_EQ(members[2]["nearest"]["path"], (archive.dir / "Contrato v1.txt").string());
    EXPECT_DOUBLE_EQ(members[2]["nearest"]["similarity"].get<double>(), *result.groups[0].documents[2]->similarity);
    std::vector<std::string> group_keys;
    for (const auto& [key, value] : group.items()) {
        group_keys.push_back(key);
    }
    // The group also names its proposed final by full path, and the reason exactly as the text
    // output words it.
    EXPECT_EQ(group_keys, (std::vector<std::string>{"label", "avg_similarity", "members", "final", "final_reason"}));
    EXPECT_EQ(group["final"], (archive.dir / "Contrato v2.txt").string());
    EXPECT_EQ(group["final_reason"], "Versión final propuesta: Contrato v2.txt es la más reciente según los nombres.");

    ASSERT_EQ(doc["singletons"].size(), 1u);
    EXPECT_EQ(doc["singletons"][0]["name"], "Receta.txt");
    EXPECT_EQ(doc["singletons"][0]["saved_date"], "2026-03-07");
    // The empty file is unreadable with the core's message for an empty document, and with no
    // library detail.
    ASSERT_EQ(doc["unreadable"].size(), 1u);
    EXPECT_EQ(doc["unreadable"][0]["name"], "vacío.txt");
    EXPECT_EQ(doc["unreadable"][0]["path"], (archive.dir / "vacío.txt").string());
    EXPECT_EQ(doc["unreadable"][0]["error"], core::EMPTY_DOCUMENT_MESSAGE);
    EXPECT_TRUE(doc["unreadable"][0]["error_detail"].is_null()) << "no library spoke of an empty file";
    // Nothing was passed over, and that is written as an empty list rather than left out.
    EXPECT_EQ(doc["skipped"], nlohmann::ordered_json::array());
    EXPECT_EQ(run.out.find("\\u"), std::string::npos) << "UTF-8 is written as it is, not escaped";
}

// A reading library explains a damaged file in English: the user reads a Spanish reason, while the
// library's own words are kept for whoever asks for help (the JSON, and --verbose on standard error).
TEST(CliAnalyze, ALibrarysOwnWordsAreKeptOutOfTheReasonButNotLost) {
    TempDir dir;
    // The PDF has a version header and some text but no objects. The DOCX starts with a ZIP
    // local-header signature but ends long before a ZIP could be complete.
    dir.write("roto.pdf", "%PDF-1.4\nbasura sin objetos\n");
    dir.write("roto.docx", "PK\x03\x04 esto no es un ZIP completo");
    struct Case {
        const char* name;
        const char* reason;
        const char* library;
    };
    // Each case pairs the Spanish reason users read with the prefix the reading library's own
    // words must start with.
    const Case cases[] = {
        {"roto.pdf", "el PDF está dañado y no se puede leer", "MuPDF: "},
        {"roto.docx", "no es un archivo DOCX válido", "libzip: "},
    };

    // Three runs over the same two files: plain, --verbose and --json. Only --verbose writes to
    // standard error, and only --json carries the library's words on standard output.
    const Outcome quiet = run_here({"--analyze", dir.path().string()});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_THAT(quiet.err, IsEmpty());
    const Outcome verbose = run_here({"--analyze", dir.path().string(), "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const Outcome json = run_here({"--analyze", dir.path().string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["unreadable"].size(), 2u);
    // The same two checks hold for each file: the reason is in the plain text without the
    // library's words, and the library's words sit apart in --verbose and in the JSON.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(quiet.out, HasSubstr(c.reason));
        EXPECT_THAT(quiet.out, Not(HasSubstr(c.library)));
        EXPECT_THAT(verbose.err, HasSubstr("tramelo: detalle de " + (dir / c.name).string() + ": " + c.library));
        // The JSON lists the two unreadable files in an order not fixed here, so each case finds
        // its own entry by name.
        for (const auto& entry : doc["unreadable"]) {
            if (entry["name"] == c.name) {
                EXPECT_THAT(entry["error"].get<std::string>(), StartsWith(c.reason));
                EXPECT_THAT(entry["error"].get<std::string>(), Not(HasSubstr("((")));
                EXPECT_THAT(entry["error_detail"].get<std::string>(), StartsWith(c.library));
            }
        }
    }
}

// What the search passed over is counted and named with why, as text below the other cards and as its own
// list in the JSON.
TEST(CliAnalyze, NamesWhatTheSearchPassedOver) {
    TempDir dir;
    // The one readable document is given a saved day, so its row can be compared in full.
    set_saved_date(dir.write("Receta.txt", RECIPE), 2026, 3, 7);
    // write returns an empty file's path, and resize_file grows it to one byte over
    // MAX_FILE_BYTES, the smallest size that is passed over as too large.
    fs::resize_file(dir.write("sub/grande.txt", ""), core::MAX_FILE_BYTES + 1);
    // create_symlink(target, link): roto.txt points at falta.txt, which is never created, so the
    // link is broken.
    fs::create_symlink(dir / "falta.txt", dir / "roto.txt");

    // --recursive lets the search reach sub/, where the oversized file lies.
    const Outcome text = run_here({"--analyze", dir.path().string(), "--recursive"});
    ASSERT_EQ(text.status, 0) << text.err;
    // With one document there are no groups and no engine line. The passed-over card lists
    // roto.txt and then sub/grande.txt, with the same reasons the JSON gives.
    EXPECT_EQ(text.out,
              "📄 1 documento   ⚠️ 2 omitidos   🗂 1 sin grupo   🔒 nada salió de tu equipo\n"
              "Motor de comparación: —\n"
              "\n"
              "No se encontraron documentos similares para agrupar.\n"
              "\n"
              "🗂 Sin grupo · 1 documento irá a «Únicos»\n"
              "   📄 Receta.txt · guardado 2026-03-07\n"
              "\n"
              "⚠️ Omitidos · 2 elementos no se incluyeron en el análisis\n"
              "   • roto.txt · enlace roto\n"
              "   • sub/grande.txt · supera el tamaño máximo de 100 MiB\n"
              "\n"
              "1 suelto irá a «Únicos». Nada se ha movido todavía.\n");

    const Outcome json = run_here({"--analyze", dir.path().string(), "--recursive", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::ordered_json::parse(json.out);
    using Json = nlohmann::ordered_json;
    // In the JSON each skipped item has its full path, a kind for programs to test and the reason
    // users read.
    const Json expected = Json::array({
        {{"path", (dir / "roto.txt").string()}, {"kind", "broken_link"}, {"reason", "enlace roto"}},
        {{"path", (dir / "sub" / "grande.txt").string()},
         {"kind", "file_too_large"},
         {"reason", "supera el tamaño máximo de 100 MiB"}},
    });
    EXPECT_EQ(doc["skipped"], expected);
    EXPECT_EQ(doc["singletons"].size(), 1u) << "what was passed over is no document";
}

// Asked for the intelligent detection that this computer does not have, the analysis says so on the engine
// line and in the JSON, and compares with the local engine all the same.
TEST(CliAnalyze, SaysWhenTheIntelligentDetectionIsMissing) {
    Archive archive;
    // Both cases compare with the local engine; only the line's ending differs.
    const std::string engine = "Motor de comparación: TF-IDF local (n-gramas de caracteres)";
    struct Case {
        std::vector<std::string> extra;
        std::string engine_line;
    };
    // With no option, the engine line names the local engine alone. With --semantic where no
    // sentence model is available (as this test expects), it adds that intelligent detection is
    // missing and how to download its model, while the groups stay the same.
    const Case cases[] = {
        {{}, engine + "\n"},
        {{"--semantic"},
         engine + " · la detección inteligente no está disponible en este equipo\n"
                  "Para usar la detección inteligente, descarga su modelo: tramelo --download-model\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        std::vector<std::string> args{"--analyze", archive.folder()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome text = run_here(args);
        ASSERT_EQ(text.status, 0) << text.err;
        // The leading line break makes sure the engine line starts a line of its own.
        EXPECT_THAT(text.out, HasSubstr("\n" + c.engine_line));
        // The same arguments with --json: semantic_unavailable is true only when --semantic was
        // asked for.
        args.push_back("--json");
        const Outcome json = run_here(args);
        ASSERT_EQ(json.status, 0) << json.err;
        const auto doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["backend"], "TF-IDF local (n-gramas de caracteres)");
        EXPECT_EQ(doc["semantic_unavailable"], !c.extra.empty());
        EXPECT_EQ(doc["groups"].size(), 1u);
    }
}

// The threshold and the subfolder option reach the analysis.
TEST(CliAnalyze, ThresholdAndRecursiveChangeTheGroups) {
    Archive archive;
    // v3 has v2's text but lies in a subfolder, so only --recursive brings it in.
    archive.add("sub/Contrato v3.txt", CONTRACT_V2, 4);
    struct Case {
        std::vector<std::string> extra;
        double threshold;
        std::set<std::string> grouped;
    };
    // 0.98 keeps v1 and its identical copy together but lets v2 go, which shows the threshold
    // reaches the analysis; "0,98" must read the same. At 0.0 every readable document is grouped,
    // the recipe included, while the empty file, being unreadable, never is.
    const Case cases[] = {
        {{}, 0.9, {"Contrato copia.txt", "Contrato v1.txt", "Contrato v2.txt"}},
        {{"--threshold", "0.98"}, 0.98, {"Contrato copia.txt", "Contrato v1.txt"}},
        // The decimal comma Spanish writes.
        {{"--threshold", "0,98"}, 0.98, {"Contrato copia.txt", "Contrato v1.txt"}},
        {{"--recursive"},
         0.9,
         {"Contrato copia.txt", "Contrato v1.txt", "Contrato v2.txt", "Contrato v3.txt"}},
        {{"--threshold", "0.0", "--recursive"},
         0.0,
         {"Contrato copia.txt", "Contrato v1.txt", "Contrato v2.txt", "Contrato v3.txt", "Receta.txt"}},
    };
    for (const Case& c : cases) {
        // --json lets each case read the threshold actually used, and who was grouped.
        std::vector<std::string> args{"--analyze", archive.folder(), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome run = run_here(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto doc = nlohmann::json::parse(run.out);
        EXPECT_DOUBLE_EQ(doc["threshold"].get<double>(), c.threshold);
        // Which group a name is in is ignored; only whether it is in any group counts.
        std::set<std::string> grouped;
        for (const auto& g : doc["groups"]) {
            for (const auto& m : g["members"]) {
                grouped.insert(m["name"].get<std::string>());
            }
        }
        EXPECT_EQ(grouped, c.grouped);
    }
}

// File names on this platform are bytes; one that is not UTF-8 must not make the JSON impossible to write.
TEST(CliAnalyze, JsonSurvivesAFileNameThatIsNotUtf8) {
    Archive archive;
    // 0xff never occurs in UTF-8, so this name cannot be written into JSON as it stands. The new
    // file has the recipe's text.
    archive.dir.write("Receta\xff.txt", RECIPE);
    const Outcome run = run_here({"--analyze", archive.folder(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // nlohmann::json::parse rejects invalid UTF-8, so the parse itself checks that the name was
    // made valid.
    const auto doc = nlohmann::json::parse(run.out);
    // Groups plus singletons make two entries: the contract group and one entry for what is left,
    // so neither the odd name nor its recipe made the output unusable.
    EXPECT_EQ(doc["singletons"].size() + doc["groups"].size(), 2u) << run.out;
}

// On a terminal the progress is one line rewritten in place and cleared at the end; the result on standard
// output is untouched by it.
TEST(CliAnalyze, ShowsProgressOnlyOnATerminal) {
    Archive archive;
    // A pseudo-terminal for the program's standard error. Its error() text is empty when one could
    // be opened.
    const Terminal terminal;
    // Some environments cannot open a pseudo-terminal; the test is skipped there rather than
    // failed.
    if (!terminal.error().empty()) {
        GTEST_SKIP() << "no pseudo-terminal available here: " << terminal.error();
    }
    // Only standard error is the terminal; standard output is still captured, so the JSON result
    // is read from run.out.
    const Outcome run =
        run_tramelo({.args = {"--analyze", archive.folder(), "--json"}, .terminal_err = &terminal});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(nlohmann::json::parse(run.out)["groups"].size(), 1u);
    // Everything the program drew on the terminal, carriage returns and escapes included.
    const std::string progress = terminal.written();
    EXPECT_THAT(progress, StartsWith("\rBuscando documentos…"));
    // Each update begins with a carriage return, so it overwrites the line before it. Reading
    // counts up to the archive's five files.
    for (const char* step : {"\rLeyendo el contenido… 0/5", "\rLeyendo el contenido… 4/5",
                             "\rLeyendo el contenido… 5/5", "\rComparando documentos…", "\rListo"}) {
        EXPECT_THAT(progress, HasSubstr(step));
    }
    // A carriage return followed by ESC [K, which erases to the end of the line, leaves the line
    // blank at the end.
    EXPECT_THAT(progress, ::testing::EndsWith("\r\033[K"));
    // No line break at all: every update rewrote the same line.
    EXPECT_EQ(progress.find('\n'), std::string::npos);
}

TEST(CliAnalyze, AFolderThatIsNotAFolderFailsWithItsMessage) {
    TempDir dir;
    const fs::path file = dir.write("nota.txt", "hola");
    // A folder that does not exist, and a path that is a file, each with its own message naming
    // the path.
    for (const auto& [target, said] : {std::pair{dir / "no-existe", "tramelo: no existe la carpeta: "},
                                       std::pair{file, "tramelo: no es una carpeta: "}}) {
        SCOPED_TRACE(target);
        const Outcome run = run_here({"--analyze", target.string(), "--json"});
        // Status 1, a failure rather than misuse, and nothing on standard output even with --json.
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out, IsEmpty());
        EXPECT_THAT(run.err, HasSubstr(said + target.string()));
    }
}

// ---- organising ----

// The files of the output folder without the report, which every execution rewrites.
// The organised documents, without the reports (the newest and the dated earlier ones).
std::map<std::string, std::string> organized_files(const Archive& archive) {
    // hash_tree maps each file's path below the output folder to a hash of its content.
    auto files = hash_tree(archive.output());
    std::erase_if(files, [](const auto& entry) { return entry.first.starts_with("tramelo-reporte"); });
    return files;
}

// Only the hashes, as a multiset. Trees with the same contents under other names compare equal,
// and identical files count once each, as v1 and its copy do here.
std::multiset<std::string> contents(const std::map<std::string, std::string>& tree) {
    std::multiset<std::string> hashes;
    for (const auto& [path, hash] : tree) {
        hashes.insert(hash);
    }
    return hashes;
}

TEST(CliOrganize, CopyLeavesSourcesAndACopyAgainSkipsEverything) {
    Archive archive;
    const auto before = hash_tree(archive.dir.path());
    core::PlanOptions plan_options;
    plan_options.mode = core::TransferMode::copy;
    const core::AnalysisResult analysed = analyze_here(archive.dir.path());
    // The groups as --analyze shows them, then the question.
    const std::string confirmation =
        cli::render_text(analysed) + "\n" + core::confirmation_text(core::build_plan(analysed, plan_options));
    const std::string report = (archive.output() / std::string(core::REPORT_FILE_NAME)).string();

    const Outcome first = run_here({"--organize", archive.folder(), "--copy", "--yes"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.err, IsEmpty());
    // The report's full path is printed last; --yes means nothing is asked between the
    // confirmation and the result.
    EXPECT_EQ(first.out, confirmation + "\n\nListo: 5 archivos organizados.\n\nReporte: " + report + "\n");
    EXPECT_THAT(confirmation, Not(HasSubstr("accesos directos")));
    for (const auto& [path, hash] : before) {
        EXPECT_EQ(hash_tree(archive.dir.path())[path], hash) << path << " must stay as it was";
    }
    const auto copied = organized_files(archive);
    // Every source's content reached the output, both identical contracts included.
    EXPECT_EQ(contents(copied), contents(before));
    EXPECT_TRUE(copied.count(std::string(core::SINGLETONS_FOLDER_NAME) + "/Receta (guardado 2026-03-07).txt"))
        << ::testing::PrintToString(copied);

    // Again: everything is in place, so there is nothing to ask and nothing is written, not even a report.
    const auto report_before = testing::read_file(report);
    // No --yes and no terminal, yet status 0: with nothing left to do no question is asked. Option
    // order does not matter either, --copy coming before --organize.
    const Outcome second = run_here({"--copy", "--organize", archive.folder()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("\nNada que ordenar: los 5 archivos ya estaban organizados en " +
                                      archive.output().string() + ".\n"));
    EXPECT_THAT(second.out, Not(HasSubstr("¿Continuar?")));
    EXPECT_EQ(organized_files(archive), copied) << "a second copy adds nothing";
    EXPECT_EQ(testing::read_file(report), report_before);

    // With one copy taken away, the question says what is in place and what is left.
    fs::remove(archive.output() / std::string(core::SINGLETONS_FOLDER_NAME) / "Receta (guardado 2026-03-07).txt");
    const Outcome third = run_here({"--copy", "--organize", archive.folder(), "--yes"});
    EXPECT_EQ(third.status, 0) << third.err;
    // The plan still speaks of 5 files to copy: it counts every file in it, the ones to be skipped
    // included.
    EXPECT_THAT(third.out, HasSubstr("\n4 ya están organizados y se omitirán; queda 1 por copiar.\nSe van a "
                                     "copiar 5 archivos a:"));
    // The missing copy came back, so the output equals the first run's again.
    EXPECT_EQ(organized_files(archive), copied);
}

// Organising what an organisation made is refused with the reason, before anything is written.
TEST(CliOrganize, TheOutputFolderIsNotOrganisedAgain) {
    Archive archive;
    // The first copy creates the output folder, which is then given as the folder to organise.
    ASSERT_EQ(run_here({"--organize", archive.folder(), "--copy", "--yes"}).status, 0);
    const auto before = hash_tree(archive.output());
    // --recursive and --yes are given, the options that would otherwise let it run, so only this
    // refusal stops it. The message points at the folder that contains it.
    const Outcome run = run_here({"--organize", archive.output().string(), "--recursive", "--copy", "--yes"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("es la carpeta donde Tramelo deja lo que organiza; organiza la carpeta que la "
                                   "contiene, «" +
                                   archive.folder() + "»"));
    EXPECT_EQ(hash_tree(archive.output()), before);
}

// A journal a killed run left behind is mentioned by the next run, with the way to undo what it did.
TEST(CliOrganize, AJournalLeftBehindIsMentioned) {
    Archive archive;
    fs::create_directories(archive.output());
    // A journal file placed where an interrupted run would leave it.
    const fs::path journal = archive.output() / "tramelo-diario-2026-12-14_10-40-13.jsonl";
    // A single empty JSON object is content enough for the journal to be found.
    std::ofstream(journal) << "{}\n";
    // Without --yes and off a terminal the run refuses to go on, yet the note is printed all the
    // same.
    const Outcome run = run_here({"--organize", archive.folder(), "--copy"});
    EXPECT_THAT(run.out, HasSubstr("Una organización anterior se interrumpió y dejó su diario; lo que llegó a "
                                   "hacer se deshace con: tramelo --undo '" +
                                   journal.string() + "'\n"));
}

// A folder without documents has nothing to organise: no question, no output folder, no report.
TEST(CliOrganize, NothingToOrganiseCreatesNothing) {
    TempDir empty;
    // Status 0 without --yes: with nothing to do, no question is asked.
    const Outcome run = run_here({"--organize", empty.path().string(), "--copy"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Nada que ordenar: no hay grupos ni documentos que llevar a una carpeta. No se "
                                   "ha creado nada.\n"));
    // fs::is_empty shows that not even the output folder was made.
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(CliOrganize, MoveTakesEveryFileAcrossIntactAndRemovesEmptiedFolders) {
    Archive archive;
    // v3 is the only file in sub/, so moving it leaves sub/ empty; that is the one folder the
    // summary says was removed.
    archive.add("sub/Contrato v3.txt", CONTRACT_V2, 4);
    const auto before = hash_tree(archive.dir.path());

    // Six files in all: the five of the archive plus v3.
    const Outcome run = run_here({"--organize", archive.folder(), "--move", "--recursive", "--yes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(
        run.out,
        HasSubstr("Ojo: si tenías accesos directos a estos archivos, dejarán de funcionar al moverlos.\n"
                  "Las carpetas que queden vacías al mover se retirarán; las que ya estaban vacías, no.\n"));
    EXPECT_THAT(run.out, HasSubstr("Listo: 6 archivos organizados.\nSe retiró 1 carpeta que quedó "
                                   "vacía.\n\nReporte: "));
    for (const auto& [path, hash] : before) {
        // Each source path is gone after the move.
        EXPECT_FALSE(fs::exists(archive.dir / path)) << path << " was moved away";
    }
    // The emptied subfolder itself is removed.
    EXPECT_FALSE(fs::exists(archive.dir / "sub"));
    // A multiset comparison, since the moved files have new names.
    EXPECT_EQ(contents(organized_files(archive)), contents(before)) << "every byte arrived";
}

// A relative folder is taken from the working directory and shown absolute, as the window would show it.
TEST(CliOrganize, ARelativeFolderIsShownAndReportedAbsolute) {
    Archive archive;
    const std::string base = archive.output().string();
    // .cwd runs the program inside the archive, so "." is resolved from there, and the folder is
    // reported as the archive's absolute path.
    const Outcome analysed = run_tramelo({.args = {"--analyze", ".", "--json"}, .cwd = archive.folder()});
    ASSERT_EQ(analysed.status, 0) << analysed.err;
    const auto doc = nlohmann::json::parse(analysed.out);
    EXPECT_EQ(doc["folder"], archive.folder());
    EXPECT_EQ(doc["singletons"][0]["path"], (archive.dir / "Receta.txt").string());

    // Organising "." names the output and the report by absolute paths too.
    const Outcome organised =
        run_tramelo({.args = {"--organize", ".", "--copy", "--yes"}, .cwd = archive.folder()});
    ASSERT_EQ(organised.status, 0) << organised.err;
    EXPECT_THAT(organised.out, HasSubstr("\nSe van a copiar 5 archivos a:\n" + base + "\n"));
    EXPECT_THAT(organised.out, HasSubstr("\nReporte: " + base + "/" + std::string(core::REPORT_FILE_NAME)));
}

// What is shown before the question promises the reserved folders only when the loose documents go there.
TEST(CliOrganize, NoLooseLeavesUngroupedDocumentsInPlaceAndSaysSo) {
    {
        // The default comes first, in a block of its own so that its Archive is gone before the
        // next one is made.
        Archive archive;
        const Outcome run = run_here({"--organize", archive.folder(), "--copy", "--yes"});
        EXPECT_EQ(run.status, 0) << run.err;
        // By default the loose documents are said to go to the reserved folders, both in their
        // card and in the summary.
        EXPECT_THAT(run.out,
                    HasSubstr("🗂 Sin grupo · 2 documentos irán a «Únicos» (y «No legibles»)\n"));
        EXPECT_THAT(run.out,
                    HasSubstr("\nSe agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y "
                              "«No legibles»). Nada se ha movido todavía.\n\nSe van a copiar 5 "
                              "archivos a:\n"));
    }
    Archive archive;
    // --no-loose with --move: only the 3 group members move, and the card and summary say the
    // loose ones stay where they are.
    const Outcome run = run_here({"--organize", archive.folder(), "--move", "--no-loose", "--yes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("🗂 Sin grupo · 2 documentos se quedan donde están\n"));
    EXPECT_THAT(run.out,
                HasSubstr("\nSe agruparán 3 documentos en 1 carpeta. 2 sueltos se quedan donde están. "
                          "Nada se ha movido todavía.\n\nSe van a mover 3 archivos a:\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("«Únicos»")));
    EXPECT_THAT(run.out, Not(HasSubstr("«No legibles»")));
    // The recipe and the empty file are still in place, while v1 has been moved away.
    EXPECT_TRUE(fs::exists(archive.dir / "Receta.txt"));
    EXPECT_TRUE(fs::exists(archive.dir / "vacío.txt"));
    EXPECT_FALSE(fs::exists(archive.dir / "Contrato v1.txt"));
}

// A single document that cannot be placed, and an execution that fails as a whole, both end with status 1
// and say why on standard error.
TEST(CliOrganize, FailuresExitOneWithTheirMessages) {
    struct Case {
        const char* name;
        // Something already in the output folder that is in the way.
        std::function<void(const fs::path& output)> obstruct;
        const char* out;
        const char* err;
    };
    // The first case leaves a plain file under the name of the loose documents' folder, so the
    // recipe, the only readable loose document, cannot be placed and 4 of 5 succeed. The second
    // puts a folder with content where the report goes, so all 5 files are handled but the report
    // cannot be written.
    const Case cases[] = {
        {"a file where the loose documents' folder goes",
         [](const fs::path& output) {
             fs::create_directories(output);
             std::ofstream(output / std::string(core::SINGLETONS_FOLDER_NAME)) << "x";
         },
         "Listo: 4 archivos organizados.\n1 no se pudo procesar (ver reporte).\n\nReporte: ",
         "no se pudo procesar "},
        {"a folder where the report goes",
         [](const fs::path& output) {
             // The folder holds something, so a report file cannot take its place.
             fs::create_directories(output / std::string(core::REPORT_FILE_NAME) / "dentro");
         },
         "Listo: 5 archivos organizados.\n\nNo se pudo escribir el reporte: no se pudo escribir el informe",
         "no se pudo escribir el informe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Archive archive;
        // The obstruction is made before the run, inside the output folder the run will use.
        c.obstruct(archive.output());
        const Outcome run = run_here({"--organize", archive.folder(), "--copy", "--yes"});
        // Status 1 either way, though most of the work was done.
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out, HasSubstr(c.out));
        EXPECT_THAT(run.err, HasSubstr(c.err));
    }
}

// Without a terminal nobody can answer the question, so nothing happens unless --yes was given.
TEST(CliOrganize, RefusesWithoutYesWhenNotOnATerminal) {
    Archive archive;
    const auto before = hash_tree(archive.dir.path());
    // The same archive serves both modes, since neither run changes anything.
    for (const char* mode : {"--copy", "--move"}) {
        SCOPED_TRACE(mode);
        // No --yes, and Input's defaults mean no terminal.
        const Outcome run = run_here({"--organize", archive.folder(), mode});
        // Status 2, after the listing and the plan's lines, with the question printed.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.out, StartsWith("📄 5 documentos"));
        EXPECT_THAT(run.out, HasSubstr("\nSe va"));
        EXPECT_THAT(run.out, HasSubstr("¿Continuar?\n"));
        EXPECT_THAT(run.err, HasSubstr("--yes"));
        EXPECT_THAT(run.err, HasSubstr("no se ha cambiado nada"));
        EXPECT_FALSE(fs::exists(archive.output()));
        EXPECT_EQ(hash_tree(archive.dir.path()), before);
    }
}

// On a terminal the question is asked; only a yes goes on.
TEST(CliOrganize, AsksOnATerminalAndOnlyAYesGoesOn) {
    struct Case {
        const char* typed;
        int status;
        bool organised;
    };
    // "n", an empty line and \x04 (end of input on a terminal) all cancel with status 1. "sí" and
    // a capital "S" go on.
    const Case cases[] = {
        {"n\n", 1, false}, {"\n", 1, false}, {"\x04", 1, false}, {"sí\n", 0, true}, {"S\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
        // A fresh pseudo-terminal for each case. The answer is typed before the program starts and
        // waits in its input.
        const Terminal terminal;
        if (!terminal.error().empty()) {
            GTEST_SKIP() << "no pseudo-terminal available here: " << terminal.error();
        }
        terminal.type(c.typed);
        Archive archive;
        const auto before = hash_tree(archive.dir.path());
        // .terminal_in makes standard input a terminal, so the program asks instead of refusing.
        const Outcome run =
            run_tramelo({.args = {"--organize", archive.folder(), "--copy"}, .terminal_in = &terminal});

        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.out, HasSubstr("¿Continuar? [s/N] "));
        // The output folder exists only where the answer let the copy go ahead.
        EXPECT_EQ(fs::exists(archive.output()), c.organised);
        if (c.organised) {
            EXPECT_THAT(run.out, HasSubstr("Listo: 5 archivos organizados."));
        } else {
            EXPECT_THAT(run.err, HasSubstr("no se ha cambiado nada"));
            EXPECT_EQ(hash_tree(archive.dir.path()), before);
        }
    }
}

// The answer's own line break ends the question's line; without one (input ended) a line break is added, so
// the message that follows starts on a line of its own.
TEST(CliOrganize, AnAnswerWithoutALineBreakStillEndsTheLine) {
    struct Case {
        const char* typed;
        int status;
        const char* out_end;
    };
    // In the yes cases the result starts on the line after the question, with or without a line
    // break in the answer. "  Si \r\n" shows that surrounding spaces, a missing accent, a capital
    // and a CRLF ending still read as yes.
    const Case cases[] = {
        {"n\n", 1, "¿Continuar? [s/N] "},
        {"n", 1, "¿Continuar? [s/N] \n"},
        {"", 1, "¿Continuar? [s/N] \n"},
        {"  Si \r\n", 0, "¿Continuar? [s/N] \nListo: 5 archivos organizados."},
        {"sí", 0, "¿Continuar? [s/N] \nListo: 5 archivos organizados."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
        Archive archive;
        const Outcome run =
            run_here({"--organize", archive.folder(), "--copy"}, {.text = c.typed, .in_is_terminal = true});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_THAT(run.out, HasSubstr(c.out_end));
            EXPECT_THAT(run.err, IsEmpty());
        } else {
            EXPECT_THAT(run.out, ::testing::EndsWith(c.out_end));
            // The whole of standard error is compared: a cancel says nothing else.
            EXPECT_EQ(run.err, "tramelo: cancelado; no se ha cambiado nada.\n");
            EXPECT_FALSE(fs::exists(archive.output()));
        }
    }
}

TEST(CliOrganize, AProtectedDestinationIsAFailureWithItsMessage) {
    // Stopped by the guard before the question; without --yes nothing could be written even if it let it
    // through.
    const Outcome run = run_here({"--organize", "/etc", "--copy"});
    // Status 1 with nothing on standard output: the refusal comes even before the listing.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, HasSubstr("tramelo: destino protegido, no permitido: "));
}

// ---- help, version and misuse ----

// Undo from the command line: it shows what it will do, needs a yes (status 2 without a terminal), puts
// everything back, and a second undo says there is nothing left to do.
// ---- decisions: --exclude and a saved plan ----

TEST(CliOrganize, ExcludeLeavesDocumentsWhereTheyAreAndTheReportSaysSo) {
    Archive archive;
    // Two exclusions: v2, a group member, and the recipe, a loose one. v1, the copy and the empty
    // file are still organised: 3 files moved.
    const Outcome run = run_here({"--organize", archive.folder(), "--move", "--yes", "--exclude",
                                  (archive.dir / "Contrato v2.txt").string(), "--exclude",
                                  (archive.dir / "Receta.txt").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\n2 documentos quedan fuera: se quedan donde están.\nSe van a mover 3 archivos"));
    EXPECT_TRUE(fs::exists(archive.dir / "Contrato v2.txt"));
    EXPECT_TRUE(fs::exists(archive.dir / "Receta.txt"));
    EXPECT_FALSE(fs::exists(archive.dir / "Contrato v1.txt")) << "the rest is organised as ever";
    // Each exclusion is recorded with its path, what it was excluded as, and its group; the recipe
    // had no group, so that is empty.
    const auto report = nlohmann::ordered_json::parse(read_file(archive.output() / "tramelo-reporte.json"));
    ASSERT_EQ(report["excluidos"].size(), 2u);
    EXPECT_EQ(report["excluidos"][0]["ruta"], (archive.dir / "Contrato v2.txt").string());
    EXPECT_EQ(report["excluidos"][0]["por"], "documento");
    EXPECT_EQ(report["excluidos"][1]["ruta"], (archive.dir / "Receta.txt").string());
    EXPECT_EQ(report["excluidos"][1]["grupo"], "");
    // The report lists exactly the three moves done.
    EXPECT_EQ(report["movimientos"].size(), 3u);
}

TEST(CliOrganize, ExcludingWhatWasNotAnalysedChangesNothing) {
    Archive archive;
    archive.dir.write("notas.xlsx", "no es un documento que Tramelo lea");
    const auto before = hash_tree(archive.dir.path());
    // Three paths that are no analysed document: one that does not exist, a file of a kind never
    // read (.xlsx), and the analysed folder itself.
    for (const std::string& excluded : {(archive.dir / "no-existe.txt").string(), (archive.dir / "notas.xlsx").string(),
                                        archive.folder()}) {
        SCOPED_TRACE(excluded);
        const Outcome run = run_here({"--organize", archive.folder(), "--copy", "--yes", "--exclude", excluded});
        // Misuse, status 2, before any question is printed; the same archive serves all three
        // cases, since none changes it.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr("«" + excluded + "» no es uno de los documentos analizados"));
        EXPECT_THAT(run.out, Not(HasSubstr("¿Continuar?")));
    }
    EXPECT_EQ(hash_tree(archive.dir.path()), before);
    EXPECT_FALSE(fs::exists(archive.output()));
}

// The JSON of --analyze, as a script would edit it and give it back.
nlohmann::ordered_json analysed_json(const Archive& archive) {
    // EXPECT rather than ASSERT, since gtest allows ASSERT only in void functions. A failed run
    // then shows up when the parse below throws.
    const Outcome run = run_here({"--analyze", archive.folder(), "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::ordered_json::parse(run.out);
}

fs::path save_plan(const Archive& archive, const nlohmann::ordered_json& plan, const std::string& name = "plan.json") {
    // Beside the folder, so that the plan is no document of it.
    const fs::path file = archive.dir.path().parent_path() / (archive.dir.path().filename().string() + "-" + name);
    // dump(2) writes indented JSON, as a person editing it by hand would leave it.
    std::ofstream(file) << plan.dump(2);
    return file;
}

TEST(CliOrganize, ASavedPlanIsCarriedOutAsEdited) {
    Archive archive;
    auto plan = analysed_json(archive);
    ASSERT_EQ(plan["groups"].size(), 1u);
    auto& members = plan["groups"][0]["members"];
    ASSERT_EQ(members.size(), 3u);
    // The copy leaves the plan (it stays where it is), v2 gets a group of its own, the recipe joins v1, and
    // the labels are the user's.
    nlohmann::ordered_json v1;
    nlohmann::ordered_json v2;
    // Members come as copy, v1, v2. For the copy, v2 is assigned to itself while still null, which
    // leaves it null; v1 and then v2 store themselves. The copy ends up in neither variable.
    for (const auto& m : members) {
        (m["name"] == "Contrato v1.txt" ? v1 : v2) = m["name"] == "Contrato copia.txt" ? v2 : m;
    }
    // Two groups: «Contratos» with v1 and the recipe, and one with an empty label holding v2. The
    // singletons are emptied, so the copy, named nowhere, stays out of the plan; the unreadable
    // list stays as analysed.
    plan["groups"] = nlohmann::ordered_json::array(
        {{{"label", "Contratos"}, {"members", {v1, plan["singletons"][0]}}}, {{"label", ""}, {"members", {v2}}}});
    plan["singletons"] = nlohmann::ordered_json::array();
    const fs::path file = save_plan(archive, plan);

    const Outcome run = run_here({"--organize", archive.folder(), "--copy", "--yes", "--plan", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto organised = organized_files(archive);
    std::set<std::string> names;
    for (const auto& [name, hash] : organised) {
        names.insert(name);
    }
    // The empty file still goes to «No legibles», because the plan kept the unreadable list.
    EXPECT_EQ(names, (std::set<std::string>{"Contratos/Contrato v1 (guardado 2026-03-01).txt",
                                            "Contratos/Receta (guardado 2026-03-07).txt",
                                            "Contrato/Contrato v2 (guardado 2026-03-03).txt",
                                            "No legibles/vacío (guardado 2026-03-09).txt"}))
        << "an empty label is named from the members, as the analysis names a group";
    // The copy, left out of the plan, is still in the folder.
    EXPECT_TRUE(fs::exists(archive.dir / "Contrato copia.txt"));

    // Then undone as any organisation.
    const Outcome undone = run_here({"--undo", (archive.output() / "tramelo-reporte.json").string(), "--yes"});
    EXPECT_EQ(undone.status, 0) << undone.err;
}

// --layout final-primero puts the proposed final at the top of its group's folder, the earlier version and
// the identical copy in their sub-folders, whether the groups come from an analysis or from a saved plan;
// --layout plana is the layout without the option. The report says the layout and each place, and the undo
// takes everything back, sub-folders included.
TEST(CliOrganize, TheLayoutPutsTheFinalFirstOrKeepsEveryoneTogether) {
    struct Case {
        const char* why;
        const char* layout;
        bool from_plan;
        std::set<std::string> group_files;
        std::map<std::string, std::string> places;  // by source name; "-" for none
    };
    // The final, v2, sits at the top of the group's folder, v1 in «Versiones anteriores», and the
    // copy in «Copias idénticas» with its name marked as a clone.
    const std::set<std::string> final_first = {"Contrato/Contrato v2 (guardado 2026-03-03).txt",
                                               "Contrato/Versiones anteriores/Contrato v1 (guardado 2026-03-01).txt",
                                               "Contrato/Copias idénticas/Contrato copia (clon, guardado 2026-03-05).txt"};
    const std::map<std::string, std::string> final_first_places = {{"Contrato v1.txt", "anterior"},
                                                                   {"Contrato v2.txt", "final"},
                                                                   {"Contrato copia.txt", "copia"},
                                                                   {"Receta.txt", "-"},
                                                                   {"vacío.txt", "-"}};
    const Case cases[] = {
        {"final first", "final-primero", false, final_first, final_first_places},
        {"final first from a saved plan", "final-primero", true, final_first, final_first_places},
        {"flat, said explicitly",
         "plana",
         false,
         {"Contrato/Contrato v1 (guardado 2026-03-01).txt", "Contrato/Contrato v2 (guardado 2026-03-03).txt",
          "Contrato/Contrato copia (clon, guardado 2026-03-05).txt"},
         {{"Contrato v1.txt", "-"}, {"Contrato v2.txt", "-"}, {"Contrato copia.txt", "-"}, {"Receta.txt", "-"},
          {"vacío.txt", "-"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Archive archive;
        const auto before = hash_tree(archive.dir.path());
        std::vector<std::string> args = {"--organize", archive.folder(), "--move", "--yes", "--layout", c.layout};
        // The analysis JSON is given back unedited, so a plan must produce the same layout as a
        // fresh analysis does.
        if (c.from_plan) {
            const fs::path plan = save_plan(archive, analysed_json(archive));
            args.insert(args.end(), {"--plan", plan.string()});
        }
        const Outcome run = run_here(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The plan's text mentions the final-first layout only when that layout was asked for.
        EXPECT_EQ(run.out.find("Versión final arriba") != std::string::npos, std::string(c.layout) == "final-primero")
            << run.out;
        std::set<std::string> group_files;
        for (const auto& [name, hash] : organized_files(archive)) {
            if (name.starts_with("Contrato/")) {
                group_files.insert(name);
            }
        }
        EXPECT_EQ(group_files, c.group_files);

        const fs::path report = archive.output() / std::string(core::REPORT_FILE_NAME);
        const auto written = nlohmann::json::parse(testing::read_file(report));
        // The report's disposicion is the option's value, exactly as typed.
        EXPECT_EQ(written["disposicion"], c.layout);
        std::map<std::string, std::string> places;
        for (const auto& m : written["movimientos"]) {
            // lugar is left out for a file with no special place; value() turns its absence into
            // "-".
            places[fs::path(m["origen"].get<std::string>()).filename().string()] = m.value("lugar", "-");
        }
        EXPECT_EQ(places, c.places);

        const Outcome undone = run_here({"--undo", report.string(), "--yes"});
        EXPECT_EQ(undone.status, 0) << undone.err;
        auto after = hash_tree(archive.dir.path());
        // Paths starting «Tramelo - Organizado» are dropped, which leaves the documents the undo
        // put back to compare with the tree from before.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Tramelo - Organizado"); });
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(archive.output() / "Contrato")) << "the group folder and its sub-folders go";
    }
}

TEST(CliOrganize, APlanWhoseDocumentsChangedIsRefusedAndNothingIsDone) {
    struct Case {
        const char* why;
        std::function<void(const Archive&)> change;
        std::string reason;
    };
    // Each change trips a different check of a member against its saved file facts. A longer text
    // changes the size. The same size saved with day 8 instead of 7 changes only the time. A copy
    // given the old time has a new inode. A removed file is simply gone.
    const std::vector<Case> cases = {
        {"rewritten, longer", [](const Archive& a) { a.dir.write("Receta.txt", std::string(RECIPE) + " Y sal."); },
         "Receta.txt»: cambió desde el análisis: tenía"},
        {"rewritten, same size",
         [](const Archive& a) {
             // Only the first letter changes, so the size is the same.
             std::string text = RECIPE;
             text[0] = 'r';
             a.add("Receta.txt", text.c_str(), 8);
         },
         "Receta.txt»: se modificó después del análisis"},
        {"replaced by another file",
         [](const Archive& a) {
             fs::rename(a.dir / "Receta.txt", a.dir / "vieja.txt");
             fs::copy_file(a.dir / "vieja.txt", a.dir / "Receta.txt");
             // The copy takes the original's time, so only its identity gives it away.
             fs::last_write_time(a.dir / "Receta.txt", fs::last_write_time(a.dir / "vieja.txt"));
         },
         "Receta.txt»: ya no es el archivo analizado"},
        {"gone", [](const Archive& a) { fs::remove(a.dir / "Receta.txt"); }, "Receta.txt»: ya no existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Archive archive;
        // The plan is saved before the change, so it holds the old size, time, device and inode.
        const fs::path file = save_plan(archive, analysed_json(archive));
        c.change(archive);
        const auto before = hash_tree(archive.dir.path());
        const Outcome run = run_here({"--organize", archive.folder(), "--move", "--yes", "--plan", file.string()});
        // Status 1: a failure found while checking the plan against the disk, unlike a malformed
        // plan's 2.
        EXPECT_EQ(run.status, 1);
        // Messages quote the path after «, hence the folder and a slash before each reason.
        EXPECT_THAT(run.err, HasSubstr("«" + archive.folder() + "/" + c.reason));
        EXPECT_THAT(run.err, HasSubstr("no se ha cambiado nada"));
        EXPECT_EQ(hash_tree(archive.dir.path()), before);
        EXPECT_FALSE(fs::exists(archive.output()));
    }
}

TEST(CliOrganize, AMalformedPlanIsRefusedNamingWhatIsWrong) {
    using Json = nlohmann::ordered_json;
    struct Case {
        const char* why;
        std::function<void(Json&, const Archive&)> edit;  // null: the text below instead
        std::string text;
        std::string message;
    };
    // The first three cases write raw text: a JSON cut short, a list where an object must be, and
    // 100000 nested lists, which must be refused as too deep. The rest edit a real analysis one
    // key at a time, and each message names the key by its path, e.g. groups[0].members[2].size.
    const std::vector<Case> cases = {
        {"not JSON", nullptr, "{\"folder\": ", "no es JSON válido"},
        {"not an object", nullptr, "[1, 2]", "la clave «(raíz)» debe ser un objeto"},
        {"nested past reason", nullptr, std::string(100000, '[') + std::string(100000, ']'), "anida listas"},
        {"no groups", [](Json& j, const Archive&) { j.erase("groups"); }, "", "la clave «groups» falta"},
        {"groups not a list", [](Json& j, const Archive&) { j["groups"] = "todos"; }, "",
         "la clave «groups» debe ser una lista"},
        {"no singletons", [](Json& j, const Archive&) { j.erase("singletons"); }, "", "la clave «singletons» falta"},
        {"a label of the wrong type", [](Json& j, const Archive&) { j["groups"][0]["label"] = 3; }, "",
         "la clave «groups[0].label» debe ser un texto"},
        {"a label no folder can have", [](Json& j, const Archive&) { j["groups"][0]["label"] = "a/b"; }, "",
         "la clave «groups[0].label» no sirve como carpeta"},
        {"a label Tramelo keeps", [](Json& j, const Archive&) { j["groups"][0]["label"] = "Únicos"; }, "",
         "carpeta de Tramelo"},
        {"a member that is no object", [](Json& j, const Archive&) { j["groups"][0]["members"][1] = "x.txt"; }, "",
         "la clave «groups[0].members[1]» debe ser un objeto"},
        {"no size", [](Json& j, const Archive&) { j["groups"][0]["members"][2].erase("size"); }, "",
         "la clave «groups[0].members[2].size» falta"},
        {"a negative inode", [](Json& j, const Archive&) { j["unreadable"][0]["inode"] = -1; }, "",
         "la clave «unreadable[0].inode» debe ser un número entero no negativo"},
        {"a time as text", [](Json& j, const Archive&) { j["singletons"][0]["mtime_ns"] = "ayer"; }, "",
         "la clave «singletons[0].mtime_ns» debe ser un número entero"},
        {"another folder's plan", [](Json& j, const Archive&) { j["folder"] = "/tmp"; }, "",
         "el plan es del análisis de «/tmp»"},
        {"a path outside the folder",
         [](Json& j, const Archive&) { j["singletons"][0]["path"] = "/etc/passwd"; }, "",
         "«/etc/passwd»: no es una ruta completa dentro de"},
        {"a path that climbs out",
         [](Json& j, const Archive& a) { j["singletons"][0]["path"] = a.folder() + "/../fuera.txt"; }, "",
         "/../fuera.txt»: no es una ruta completa dentro de"},
        {"a path in the output folder",
         [](Json& j, const Archive& a) {
             j["singletons"][0]["path"] = (a.output() / "Únicos" / "Receta.txt").string();
         },
         "", "está en la carpeta donde Tramelo deja lo que organiza"},
        {"a document twice",
         [](Json& j, const Archive&) { j["groups"][0]["members"].push_back(j["singletons"][0]); }, "",
         "Receta.txt»: aparece más de una vez en el plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Archive archive;
        fs::path file;
        if (c.edit) {
            Json plan = analysed_json(archive);
            c.edit(plan, archive);
            file = save_plan(archive, plan);
        } else {
            // The same place save_plan uses, written by hand since this text is no JSON object.
            file = archive.dir.path().parent_path() / (archive.dir.path().filename().string() + "-plan.json");
            std::ofstream(file) << c.text;
        }
        const auto before = hash_tree(archive.dir.path());
        const Outcome run = run_here({"--organize", archive.folder(), "--move", "--yes", "--plan", file.string()});
        // A malformed plan is misuse, status 2, with nothing on standard output.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("no se ha cambiado nada"));
        EXPECT_THAT(run.out, IsEmpty());
        EXPECT_EQ(hash_tree(archive.dir.path()), before);
        EXPECT_FALSE(fs::exists(archive.output()));
    }
    // A plan that is no file at all.
    Archive archive;
    // A plan path with no file behind it is misuse too, status 2.
    const Outcome missing =
        run_here({"--organize", archive.folder(), "--copy", "--yes", "--plan", (archive.dir / "no.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("no se pudo leer el plan"));
}

TEST(CliUndo, PutsAMoveBackAndSaysWhenThereIsNothingLeft) {
    Archive archive;
    archive.add("sub/Contrato v3.txt", CONTRACT_V2, 4);
    const auto before = hash_tree(archive.dir.path());
    // Six files are moved with --recursive, which leaves one subfolder empty.
    ASSERT_EQ(run_here({"--organize", archive.folder(), "--move", "--recursive", "--yes"}).status, 0);
    const std::string report = (archive.output() / "tramelo-reporte.json").string();
    const auto organised = hash_tree(archive.dir.path());

    // Without --yes, off a terminal, the undo only says what it would do: 6 documents back to the
    // folder and its one subfolder. Status 2, and nothing moves.
    const Outcome refused = run_here({"--undo", report});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.out, HasSubstr("Se devolverán 6 documentos a su lugar de origen.\nLos documentos vuelven a " +
                                       archive.folder() + " y 1 subcarpeta.\n"));
    EXPECT_THAT(refused.err, HasSubstr("--yes"));
    EXPECT_EQ(hash_tree(archive.dir.path()), organised);

    const Outcome undone = run_here({"--undo", report, "--yes"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    // With --yes the six are put back, and the tree matches the one from before the organisation.
    EXPECT_THAT(undone.out, HasSubstr("Deshecho.\n6 documentos volvieron a su lugar de origen."));
    auto after = hash_tree(archive.dir.path());
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Tramelo - Organizado"); });
    EXPECT_EQ(after, before);

    // A second undo of the same report finds nothing left to do and still ends with 0.
    const Outcome again = run_here({"--undo", report, "--yes"});
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.out, HasSubstr("Esta organización ya está deshecha: no queda nada por deshacer."));
}

// A later run that found everything in place changed nothing: its undo says so and names the report that
// has something to undo. And when nothing can be undone because every copy changed, each is named, status 1.
TEST(CliUndo, PointsToTheRunThatChangedSomethingAndNamesWhatStays) {
    Archive archive;
    ASSERT_EQ(run_here({"--organize", archive.folder(), "--copy", "--yes"}).status, 0);
    // Again, as the window does it: every copy is in place, and the new report replaces the first.
    const core::AnalysisResult analysed = analyze_here(archive.dir.path());
    const core::OrganizeResult again =
        core::execute_plan(core::build_plan(analysed, {}), core::execute_options_for(analysed));
    ASSERT_TRUE(again.done.empty());
    ASSERT_TRUE(again.previous_report.has_value());
    const std::string report = (archive.output() / std::string(core::REPORT_FILE_NAME)).string();
    // Undoing the run that changed nothing is no failure: it points to the earlier report instead.
    const Outcome pointed = run_here({"--undo", report, "--yes"});
    EXPECT_EQ(pointed.status, 0) << pointed.err;
    EXPECT_THAT(pointed.out, HasSubstr("Esta organización no copió ni movió nada. La anterior que sí lo hizo se "
                                       "deshace con: tramelo --undo '" +
                                       again.previous_report->string() + "'\n"));

    // Appending text to every organised copy makes each differ from what the first report
    // recorded, so none can be taken back.
    for (const auto& [name, hash] : organized_files(archive)) {
        std::ofstream(archive.output() / name, std::ios::app) << " cambiado";
    }
    const Outcome stays = run_here({"--undo", again.previous_report->string(), "--yes"});
    // Status 1 when nothing could be undone, and each file that stays is named on standard error.
    EXPECT_EQ(stays.status, 1);
    EXPECT_THAT(stays.out, HasSubstr("5 archivos se quedan donde están porque cambiaron o su lugar está ocupado."));
    EXPECT_THAT(stays.err, HasSubstr("tramelo: se queda " + (archive.output() / std::string(core::SINGLETONS_FOLDER_NAME)).string()));
}

TEST(CliUndo, AFileThatIsNotAReportFailsWithItsMessage) {
    TempDir dir;
    const fs::path junk = dir.write("datos.json", "{\"nombre\": 1}");
    // A JSON file that is no report fails with status 1; so does a report path that does not
    // exist.
    const Outcome run = run_here({"--undo", junk.string(), "--yes"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("no es un reporte de organización de Tramelo"));
    const Outcome missing = run_here({"--undo", (dir / "nada.json").string(), "--yes"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("tramelo: no existe el archivo"));
    // An option that belongs to --organize is misuse with --undo, status 2.
    const Outcome misuse = run_here({"--undo", junk.string(), "--copy"});
    EXPECT_EQ(misuse.status, 2);
    EXPECT_THAT(misuse.err, HasSubstr("la opción --copy no vale con --undo (solo con --organize)"));
}

TEST(CliUsage, HelpAndVersionAnswerAndExitZero) {
    // --version prints the program's name and version, then the licence.
    const Outcome version = run_here({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::StartsWith("Tramelo 1.1.0\nLicencia GNU AGPL, versión 3 o posterior"));
    EXPECT_THAT(version.err, IsEmpty());

    // Help is answered wherever --help stands, even in place of a folder or after one, always with
    // status 0 and nothing on standard error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--analyze", "--help"},
                                                 {"--organize", "x", "--help"}}) {
        const Outcome help = run_here(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, HasSubstr("tramelo --analyze CARPETA"));
        EXPECT_THAT(help.out, HasSubstr("tramelo --organize CARPETA (--copy | --move)"));
        EXPECT_THAT(help.err, IsEmpty());
    }
}

TEST(CliUsage, MisuseExitsTwoWithAMessageAndChangesNothing) {
    Archive archive;
    const std::string d = archive.folder();
    const auto before = hash_tree(archive.dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Every case is misuse. Among them: a missing value; a threshold that is not a plain number
    // from 0 to 1 (a dot or a single decimal comma only, with no spaces, nan, inf or overflow); an
    // option given twice; two commands together; an unknown option, with a suggestion when it is
    // close to a known one; options of another command.
    const Case cases[] = {
        {{"--analyze"}, "falta la carpeta después de --analyze"},
        {{"--analyze", "--json"}, "falta la carpeta después de --analyze"},
        {{"--organize"}, "falta la carpeta después de --organize"},
        {{"--analyze", ""}, "está vacía"},
        {{"--json"}, "falta --analyze CARPETA, --organize CARPETA, --undo REPORTE o --diff A B"},
        {{"--analyze", d, "--threshold"}, "falta el valor después de --threshold"},
        {{"--analyze", d, "--threshold", "abc"}, "no «abc»"},
        {{"--analyze", d, "--threshold", "1.5"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "-0.1"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "0.9x"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "0,9,1"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "0.9,1"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "nan"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "inf"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", " 0.9"}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", ""}, "entre 0 y 1"},
        {{"--analyze", d, "--threshold", "1e999"}, "entre 0 y 1"},
        {{"--analyze", d, "--json", "--json"}, "la opción --json se ha indicado dos veces"},
        {{"--analyze", d, "--threshold", "0.8", "--threshold", "0.7"},
         "--threshold se ha indicado dos veces"},
        {{"--analyze", d, "--analyze", d}, "la opción --analyze se ha indicado dos veces"},
        {{"--analyze", d, "--organize", d, "--copy"}, "--analyze y --organize no pueden ir juntas"},
        {{"--analyze", d, "--bogus"}, "opción desconocida: «--bogus»"},
        {{"--analyse", d}, "opción desconocida: «--analyse»; ¿quisiste decir --analyze?"},
        {{"--organise", d, "--copy"}, "¿quisiste decir --organize?"},
        {{"--analyze=" + d}, "el valor va separado por un espacio: --analyze " + d},
        {{"--analyze", d, "--treshold", "0.8"}, "¿quisiste decir --threshold?"},
        {{"--frobnicate"}, "opción desconocida: «--frobnicate»\n"},
        {{"--analyze", d, "otra"}, "opción desconocida: «otra»"},
        {{"--analyze", d, "--copy"}, "la opción --copy no vale con --analyze"},
        {{"--analyze", d, "--yes"}, "la opción --yes no vale con --analyze"},
        {{"--organize", d, "--copy", "--json"}, "la opción --json no vale con --organize"},
        {{"--organize", d}, "--organize necesita --copy o --move"},
        {{"--organize", d, "--yes"}, "--organize necesita --copy o --move"},
        {{"--organize", d, "--copy", "--move", "--yes"}, "--copy y --move no pueden ir juntas"},
        {{"--organize", d, "--move", "--move", "--yes"}, "la opción --move se ha indicado dos veces"},
        {{"--organize", d, "--move", "--yes", "--no-loose", "--no-loose"},
         "--no-loose se ha indicado dos veces"},
        {{"--forget-marks"}, "falta la carpeta después de --forget-marks"},
        {{"--forget-marks", d, "--json"}, "la opción --json no vale con --forget-marks (solo con --analyze o --diff)"},
        {{"--forget-marks", d, "--analyze", d}, "--forget-marks y --analyze no pueden ir juntas"},
        {{"--organize", d, "--copy", "--exclude"}, "falta el documento después de --exclude"},
        {{"--organize", d, "--copy", "--exclude", "--yes"}, "falta el documento después de --exclude"},
        {{"--organize", d, "--copy", "--plan"}, "falta el plan después de --plan"},
        {{"--organize", d, "--copy", "--plan", "p.json", "--plan", "q.json"}, "--plan se ha indicado dos veces"},
        {{"--organize", d, "--copy", "--plan", "p.json", "--threshold", "0.8"},
         "la opción --threshold no vale con --plan"},
        {{"--organize", d, "--copy", "--plan", "p.json", "--recursive"}, "la opción --recursive no vale con --plan"},
        {{"--analyze", d, "--exclude", "x"}, "la opción --exclude no vale con --analyze"},
        {{"--analyze", d, "--plan", "x"}, "la opción --plan no vale con --analyze"},
        {{"--organize", d, "--copy", "--layout", "vertical"},
         "la disposición de --layout debe ser «plana» o «final-primero», no «vertical»"},
        {{"--organize", d, "--copy", "--layout", "Final-Primero"}, "debe ser «plana» o «final-primero»"},
        {{"--organize", d, "--copy", "--layout"}, "falta la disposición después de --layout"},
        {{"--organize", d, "--copy", "--layout", "plana", "--layout", "plana"}, "--layout se ha indicado dos veces"},
        {{"--analyze", d, "--layout", "final-primero"}, "la opción --layout no vale con --analyze"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome run = run_here(c.args);
        // Status 2 with nothing on standard output, the message and a pointer to «tramelo --help»
        // on standard error.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.out, IsEmpty());
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("tramelo --help"));
    }
    // Checked once after every case: none changed a file or made the output folder.
    EXPECT_EQ(hash_tree(archive.dir.path()), before);
    EXPECT_FALSE(fs::exists(archive.output()));
}

// ---- documents marked as not versions of each other ----

// The names in each group of the JSON output.
std::vector<std::set<std::string>> json_groups(const std::string& out) {
    std::vector<std::set<std::string>> groups;
    const nlohmann::json result = nlohmann::json::parse(out);
    // at() throws on a missing key, so a missing list or name fails the test instead of being read
    // as nothing.
    for (const auto& g : result.at("groups")) {
        std::set<std::string> names;
        for (const auto& m : g.at("members")) {
            names.insert(m.at("name").get<std::string>());
        }
        groups.push_back(names);
    }
    return groups;
}

// Marks made in the window are read from the data folder by --analyze and --organize, and --forget-marks
// takes them away; nothing is written in the analysed folder.
TEST(CliMarks, AnalysingKeepsMarkedDocumentsApartUntilTheyAreForgotten) {
    Archive archive;
    TempDir data;
    testing::EnvGuard env;
    // Marks are kept below XDG_DATA_HOME, pointed here at a temporary folder, so the test reads
    // and writes no marks outside it.
    env.set("XDG_DATA_HOME", data.path().string());
    const core::AnalysisResult first = analyze_here(archive.dir.path());
    ASSERT_EQ(first.groups.size(), 1u);
    // Marks are loaded for this folder from the data folder the variable now points at.
    core::ApartMarks marks = core::load_apart_marks(archive.dir.path(), core::apart_marks_home());
    const auto member = [&](const std::string& name) {
        for (const auto& d : first.groups[0].documents) {
            if (d->name() == name) {
                return d;
            }
        }
        return core::DocumentPtr();
    };
    // Marks v1 and v2 as not versions of each other; the mark must be accepted.
    ASSERT_TRUE(core::add_apart_mark(marks, *member("Contrato v1.txt"), *member("Contrato v2.txt")));
    core::save_apart_marks(marks, core::apart_marks_home());
    const auto before = hash_tree(archive.dir.path());

    const Outcome text = run_here({"--analyze", archive.folder()});
    EXPECT_EQ(text.status, 0) << text.err;
    // The text ends with the count of marked pairs.
    EXPECT_THAT(text.out, ::testing::EndsWith("\n1 par marcado como documentos distintos\n"));
    // The copy has the first version's text, so it is kept from the second too.
    const Outcome json = run_here({"--analyze", archive.folder(), "--json"});
    EXPECT_EQ(json_groups(json.out),
              (std::vector<std::set<std::string>>{{"Contrato copia.txt", "Contrato v1.txt"}}));
    // Without --yes, off a terminal, --organize stops at the question, yet the note on marks is
    // already printed.
    const Outcome organize = run_here({"--organize", archive.folder(), "--copy"});
    EXPECT_THAT(organize.out, HasSubstr("1 par marcado como documentos distintos\n"));
    // Reading marks changed nothing in the analysed folder.
    EXPECT_EQ(hash_tree(archive.dir.path()), before);

    const Outcome forget = run_here({"--forget-marks", archive.folder()});
    EXPECT_EQ(forget.status, 0) << forget.err;
    EXPECT_EQ(forget.out, "Se olvidó 1 par marcado como documentos distintos en " + archive.folder() + ".\n");
    // Forgetting the last marks leaves nothing in the data folder's tramelo folder.
    EXPECT_TRUE(testing::names_in(data / "tramelo").empty());
    const Outcome again = run_here({"--forget-marks", archive.folder()});
    EXPECT_EQ(again.status, 0);
    // A second forget finds nothing and says so, still with status 0.
    EXPECT_EQ(again.out, archive.folder() + " no tenía documentos marcados como distintos.\n");
    const Outcome after = run_here({"--analyze", archive.folder(), "--json"});
    // With the marks gone the three contract files form one group again.
    EXPECT_EQ(json_groups(after.out).size(), 1u);
    EXPECT_EQ(json_groups(after.out)[0].size(), 3u);
}

// A damaged marks file is said and set aside; the analysis goes on without marks.
TEST(CliMarks, ADamagedMarksFileIsSaidAndTheAnalysisGoesOn) {
    Archive archive;
    TempDir data;
    testing::EnvGuard env;
    env.set("XDG_DATA_HOME", data.path().string());
    // The marks file's path comes from the core, and «{roto» is written there, which no JSON
    // parser accepts.
    const fs::path file = core::apart_marks_file(core::apart_marks_home(), archive.dir.path());
    data.write(file.lexically_relative(data.path()), "{roto");
    const Outcome run = run_here({"--analyze", archive.folder()});
    // The damaged file is no failure: the analysis still ends with 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("estaba dañado; se apartó como"));
    // No marked pair is mentioned, since none could be read.
    EXPECT_THAT(run.out, Not(HasSubstr("marcado")));
    // The damaged file no longer has its own name.
    EXPECT_FALSE(fs::exists(file));
}

// ---- a result that cannot be written ----

// A stream that takes nothing, as standard output does on a full disk.
class Refusing : public std::streambuf {
protected:
    // With no buffer of its own, every character written reaches overflow, and eof there tells the
    // stream that writing failed.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// What was asked may have been done; the result alone is lost, and that is a failure.
TEST(CliOutput, AResultThatCannotBeWrittenFails) {
    Archive archive;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The result is lost in each case. The status shows it: 1 where the run would otherwise
    // succeed. --organize --copy without --yes keeps its own 2, since nothing was done; with --yes
    // the copy is done and only the printed result is lost, hence 1.
    const Case cases[] = {
        {{"--version"}, 1},
        {{"--help"}, 1},
        {{"--analyze", archive.folder()}, 1},
        {{"--analyze", archive.folder(), "--json"}, 1},
        // A failure keeps its own status (asked before anything is in place).
        {{"--organize", archive.folder(), "--copy"}, 2},
        {{"--organize", archive.folder(), "--copy", "--yes"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Refusing refusing;
        std::ostream out(&refusing);
        std::istringstream in;
        std::ostringstream err;
        cli::Io io{in, out, err};
        EXPECT_EQ(cli::run(c.args, io), c.status);
        // The message ends standard error, whatever was written there before.
        EXPECT_THAT(err.str(), ::testing::EndsWith("tramelo: no se pudo escribir la salida\n"));
    }
    // Checked after the loop: the --yes case made the output folder.
    EXPECT_TRUE(fs::exists(archive.output())) << "the organisation itself was done";
}

// ---- the process ----

// The status the shell sees is the commands' status, and the process's own streams carry the result.
TEST(CliProcess, ExitStatusesReachTheShell) {
    Archive archive;
    struct Case {
        Launch launch;
        int status;
        std::string out;
        std::string err;
    };
    // Each case runs the real program: --version prints the licence notice; misuse ends with 2 and
    // a missing folder with 1; an organisation that cannot ask ends with 2, even with an answer
    // waiting on a standard input that is no terminal; writing to /dev/full, where every write
    // fails for lack of space, ends with 1; a misspelt command ends with 2.
    const Case cases[] = {
        {{.args = {"--version"}},
         0,
         "Tramelo 1.1.0\nLicencia GNU AGPL, versión 3 o posterior <https://www.gnu.org/licenses/agpl-3.0.html>.\n"
         "Es software libre: puedes cambiarlo y redistribuirlo. No hay NINGUNA GARANTÍA, en la medida en que\n"
         "lo permita la ley.\n",
         ""},
        {{.args = {"--analyze", archive.folder(), "--json", "--copy"}},
         2,
         "",
         "tramelo: la opción --copy no vale con --analyze (solo con --organize)\n"
         "tramelo: «tramelo --help» muestra cómo se usa.\n"},
        {{.args = {"--analyze", (archive.dir / "no-existe").string()}},
         1,
         "",
         "tramelo: no existe la carpeta: " + (archive.dir / "no-existe").string() + "\n"},
        {{.args = {"--organize", archive.folder(), "--copy"}, .input = "s\n"},
         2,
         "",
         "tramelo: sin un terminal no se puede preguntar; no se ha cambiado nada. Añade --yes para ordenar "
         "sin preguntar.\n"},
        {{.args = {"--version"}, .out_file = "/dev/full"}, 1, "", "tramelo: no se pudo escribir la salida\n"},
        // A slip of the keyboard is answered on the terminal, never by a window that cannot open there.
        {{.args = {"--analyse", archive.folder()}},
         2,
         "",
         "tramelo: opción desconocida: «--analyse»; ¿quisiste decir --analyze?\n"
         "tramelo: «tramelo --help» muestra cómo se usa.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.launch.args));
        const Outcome run = run_tramelo(c.launch);
        EXPECT_EQ(run.status, c.status);
        // An empty expected text means standard output is not compared for that case.
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        }
        // Standard error is always compared in full.
        EXPECT_EQ(run.err, c.err);
    }
    // Not one case made the output folder.
    EXPECT_FALSE(fs::exists(archive.output()));
}

// Ctrl-C during an organisation: the file in hand is finished, the rest stay, the report records what was
// done, and the way back is printed; undoing it puts everything back. Through the real signal.
TEST(CliProcess, CtrlCStopsAnOrganisationBetweenTwoFilesAndSaysHowToUndoIt) {
    Archive archive;
    const auto before = hash_tree(archive.dir.path());
    // With TRAMELO_INTERRUPT_AFTER_FOR_TESTS set to 2, the run ends with 3 files organised and 2
    // left. Status 130 is 128 plus SIGINT's number, 2.
    const Outcome run = run_tramelo({.args = {"--organize", archive.folder(), "--copy", "--yes"},
                                     .env = {{"TRAMELO_INTERRUPT_AFTER_FOR_TESTS", "2"}}});
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr("tramelo: deteniendo: se termina el archivo en curso"));
    EXPECT_THAT(run.out, HasSubstr("\nDetenido: 3 archivos organizados; 2 no se copiaron.\n"));
    const fs::path report = archive.output() / std::string(core::REPORT_FILE_NAME);
    EXPECT_THAT(run.out, HasSubstr("Para deshacer lo hecho: tramelo --undo '" + report.string() + "'\n"));
    // Only the three files handled before stopping are in the output.
    EXPECT_EQ(organized_files(archive).size(), 3u);
    const Outcome undone = run_tramelo({.args = {"--undo", report.string(), "--yes"}});
    EXPECT_EQ(undone.status, 0) << undone.err;
    auto left = organized_files(archive);
    // Besides the reports, only files whose names start with tramelo-deshacer may remain; every
    // organised document must be gone.
    std::erase_if(left, [](const auto& entry) { return entry.first.starts_with("tramelo-deshacer"); });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    for (const auto& [path, hash] : before) {
        EXPECT_EQ(hash_tree(archive.dir.path())[path], hash) << path;
    }
}

// A reader that has all it wanted and goes away (`| head`) is no failure once the work is done; a full disk
// still is.
TEST(CliProcess, AReaderThatGoesAwayIsNoFailure) {
    Archive archive;
    // In bash, exec 1> >(true) points standard output at a process that exits at once, and the 0.3
    // s sleep lets it end before the program writes. The program then writes to a pipe nobody
    // reads. echo puts its status on standard error.
    const std::string command = "exec 1> >(true); sleep 0.3; '" + std::string(TRAMELO_EXE) +
                                "' --analyze '" + archive.folder() + "'; echo \"status $?\" >&2";
    const Outcome run = run_program("/bin/bash", {.args = {"-c", command}});
    // Status 0, and no message about failing to write.
    EXPECT_THAT(run.err, ::testing::EndsWith("status 0\n")) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("no se pudo escribir")));
    // /dev/full makes every write fail for lack of space, which remains a failure with status 1.
    const Outcome full = run_tramelo({.args = {"--analyze", archive.folder()}, .out_file = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_THAT(full.err, HasSubstr("no se pudo escribir la salida"));
}

}  // namespace
}  // namespace tramelo::cli_test
