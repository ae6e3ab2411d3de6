// The result summary both front ends show: counts, chips, cards and sentences, from results built by hand.
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/presentation/summary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/analysis_results.hpp"

namespace tramelo::core {

// Lets GoogleTest show chips and rows readably in failure messages.
void PrintTo(const Chip& chip, std::ostream* os) {
    *os << "{\"" << chip.text << "\", " << static_cast<int>(chip.kind) << ", "
        << static_cast<int>(chip.section) << "}";
}

// Prints icon, name, the mark as a number, mark text, original, saved and folder, split by bars,
// so a failing ElementsAre shows which column differs; path and version are not printed, so rows
// that differ only there print alike.
void PrintTo(const DocumentRow& row, std::ostream* os) {
    *os << "{" << row.icon << " " << row.name << " | " << static_cast<int>(row.mark) << " " << row.mark_text
        << " | " << row.original << " | " << row.saved << " | " << row.folder << "}";
}

namespace {

using testing::doc;
using ::testing::ElementsAre;
using testing::group_of;
using testing::result_with;
using testing::skipping_files;

// The engine line expected for the TF-IDF backend: the summary puts "Motor de comparación: "
// before the backend name, and an empty backend gives a dash instead.
const std::string ENGINE = "Motor de comparación: TF-IDF local (n-gramas de caracteres)";

// Expected as the last chip of every chip list below, even for a result with no documents; it
// carries no section.
const Chip PADLOCK{"🔒 nada salió de tu equipo", ChipKind::success};
// Empty text expected when documents exist but none formed a group, as opposed to
// NO_DOCUMENTS_TEXT when there are no documents at all.
const std::string NOTHING_SIMILAR = "No se encontraron documentos similares para agrupar.";

// A folder analysed without its subfolders that had no document of its own.
AnalysisResult with_below(std::size_t documents, std::size_t folders) {
    // Starts from an empty result with an empty backend name, so the engine line is the dash form;
    // callers differ only in what lies below.
    AnalysisResult result = result_with({}, 0, 0, false, "");
    // Documents first, then folders: 1000 and 86 must read "sus 86 subcarpetas tienen 1.000", 1
    // and 1 the singular "su subcarpeta tiene 1", and 0 and 0 fall back to NO_DOCUMENTS_TEXT.
    result.below = DocumentsBelow{documents, folders};
    return result;
}

// Each case pairs a hand-built result with what summarize must make of it; the counts are traced
// in the expectations, e.g. groups of 3 and 2 documents with 2 and 1 clones, plus one unpaired and
// one unreadable, give 7 documents, 3 clones and 2 without a group.
TEST(SummaryTest, CountsChipsAndSentences) {
    struct Case {
        const char* name;
        AnalysisResult result;
        std::vector<Chip> chips;
        std::string engine_line;
        std::optional<std::string> empty_text;
        std::size_t group_cards;
        bool loose_card;
        std::optional<std::string> confirmation;
        // Defaults to false, so only the two cases with skipped paths list it, after the
        // confirmation.
        bool skipped_card = false;
    };
    // Chips come in the order documents, skipped, groups, clones, loose, padlock; a chip whose
    // count is zero is left out, while the document chip is kept even at 0. Counts use a dot for
    // thousands, so 1200 + 1500 documents show as "2.700".
    const Case cases[] = {
        {"no document at all",
         result_with({}, 0, 0, false, ""),
         {{"📄 0 documentos", ChipKind::muted}, PADLOCK},
         "Motor de comparación: —",
         NO_DOCUMENTS_TEXT,
         0,
         false,
         std::nullopt},
        {"no document here, a thousand in the subfolders",
         with_below(1000, 86),
         {{"📄 0 documentos", ChipKind::muted}, PADLOCK},
         "Motor de comparación: —",
         "Esta carpeta no tiene documentos, pero sus 86 subcarpetas tienen 1.000.",
         0,
         false,
         std::nullopt},
        {"no document here, one in the only subfolder",
         with_below(1, 1),
         {{"📄 0 documentos", ChipKind::muted}, PADLOCK},
         "Motor de comparación: —",
         "Esta carpeta no tiene documentos, pero su subcarpeta tiene 1.",
         0,
         false,
         std::nullopt},
        {"no document here nor below",
         with_below(0, 0),
         {{"📄 0 documentos", ChipKind::muted}, PADLOCK},
         "Motor de comparación: —",
         NO_DOCUMENTS_TEXT,
         0,
         false,
         std::nullopt},
        {"one unpaired document",
         result_with({}, 1, 0, false),
         {{"📄 1 documento", ChipKind::muted},
          {"🗂 1 sin grupo", ChipKind::muted, ChipSection::loose},
          PADLOCK},
         ENGINE,
         NOTHING_SIMILAR,
         0,
         true,
         "1 suelto irá a «Únicos». Nada se ha movido todavía."},
        {"one group with one clone",
         result_with({group_of("a", 2, 1)}, 0, 0, false),
         {{"📄 2 documentos", ChipKind::muted},
          {"📦 1 grupo", ChipKind::accent, ChipSection::groups},
          {"👯 1 clon", ChipKind::warn, ChipSection::clones},
          PADLOCK},
         ENGINE,
         std::nullopt,
         1,
         false,
         "Se agruparán 2 documentos en 1 carpeta. Nada se ha movido todavía."},
        {"two groups, three clones, an unpaired and an unreadable document",
         result_with({group_of("a", 3, 2), group_of("b", 2, 1)}, 1, 1, false),
         {{"📄 7 documentos", ChipKind::muted},
          {"📦 2 grupos", ChipKind::accent, ChipSection::groups},
          {"👯 3 clones", ChipKind::warn, ChipSection::clones},
          {"🗂 2 sin grupo", ChipKind::muted, ChipSection::loose},
          PADLOCK},
         ENGINE,
         std::nullopt,
         2,
         true,
         "Se agruparán 5 documentos en 2 carpetas. 2 sueltos irán a «Únicos» (y «No legibles»). Nada se ha "
         "movido todavía."},
        {"thousands",
         result_with({group_of("a", 1200, 1000)}, 1500, 0, false),
         {{"📄 2.700 documentos", ChipKind::muted},
          {"📦 1 grupo", ChipKind::accent, ChipSection::groups},
          {"👯 1.000 clones", ChipKind::warn, ChipSection::clones},
          {"🗂 1.500 sin grupo", ChipKind::muted, ChipSection::loose},
          PADLOCK},
         ENGINE,
         std::nullopt,
         1,
         true,
         "Se agruparán 1.200 documentos en 1 carpeta. 1.500 sueltos irán a «Únicos». Nada se ha movido "
         "todavía."},
        {"nothing found but something passed over",
         skipping_files(result_with({}, 0, 0, false, ""), 1),
         {{"📄 0 documentos", ChipKind::muted},
          {"⚠️ 1 omitido", ChipKind::warn, ChipSection::skipped},
          PADLOCK},
         "Motor de comparación: —",
         NO_DOCUMENTS_TEXT,
         0,
         false,
         std::nullopt,
         true},
        {"a group, a loose document and two passed over",
         skipping_files(result_with({group_of("a", 2)}, 1, 0, false), 2),
         {{"📄 3 documentos", ChipKind::muted},
          {"⚠️ 2 omitidos", ChipKind::warn, ChipSection::skipped},
          {"📦 1 grupo", ChipKind::accent, ChipSection::groups},
          {"🗂 1 sin grupo", ChipKind::muted, ChipSection::loose},
          PADLOCK},
         ENGINE,
         std::nullopt,
         1,
         true,
         "Se agruparán 2 documentos en 1 carpeta. 1 suelto irá a «Únicos». Nada se ha movido todavía.",
         true},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case name, since all cases share these
        // assertions.
        SCOPED_TRACE(c.name);
        // Called without the second argument, which organises the loose documents: the
        // confirmations promise they go to «Únicos».
        const ResultSummary summary = summarize(c.result);
        EXPECT_EQ(summary.chips, c.chips);
        EXPECT_EQ(summary.engine_line, c.engine_line);
        // Set only when no group exists; a result with groups expects no empty text.
        EXPECT_EQ(summary.empty_text, c.empty_text);
        EXPECT_EQ(summary.group_cards.size(), c.group_cards);
        // Expected exactly in the cases with at least one unpaired or unreadable document.
        EXPECT_EQ(summary.loose_card.has_value(), c.loose_card);
        // No confirmation when nothing would move, as in every case with zero documents.
        EXPECT_EQ(summary.confirmation, c.confirmation);
        EXPECT_EQ(summary.skipped_card.has_value(), c.skipped_card);
        // The summary's skipped count must match the result's skipped paths in every case, zero
        // included.
        EXPECT_EQ(summary.skipped, c.result.skipped_paths.size());
    }
}

TEST(SummaryTest, GroupCardShowsSimilarityCloneAndDate) {
    // One card built from a group of five entries, one of them null, covering every kind of mark a
    // group row can take.
    Group g{"Contrato"};
    g.avg_similarity = 0.934;
    // The hour given here does not reach the row, which shows only the day after "guardado".
    const LocalDateTime date{2024, 3, 7, 10};
    // The null entry still counts towards "5 documentos" but gets no row, so facts count entries
    // while rows skip missing members.
    g.documents = {
        doc({"Contrato v1.pdf", 0.9351, std::nullopt, date}),
        doc({"copia.DOCX", 1.0, std::string("Contrato v1.pdf"), date}),
        nullptr,
        doc({"clon huérfano.txt", 1.0, std::string("")}),
        doc({"notas", std::nullopt}),
    };
    // Built before the resize below, so the later checks on card still see all five entries.
    const Card card = group_card(g);
    EXPECT_EQ(card.kind, CardKind::group);
    EXPECT_EQ(card.icon, "📦");
    EXPECT_EQ(card.title, "Contrato");
    EXPECT_THAT(card.facts, ElementsAre("5 documentos"));
    // Cutting to one entry checks the singular "1 documento".
    g.documents.resize(1);
    EXPECT_THAT(group_card(g).facts, ElementsAre("1 documento"));
    // The average 0.934 rounds to "93%", while the first row's 0.9351 rounds to "94% similar":
    // each is rounded to the nearest percent on its own.
    EXPECT_EQ(card.badge, "93% similares");
    // Each row names its document, which the window opens and compares.
    const auto at = [](DocumentRow row) {
        row.path = std::filesystem::path("/carpeta") / row.name;
        return row;
    };
    // The icon follows the extension, and the uppercase DOCX still gets its own icon rather than
    // the generic one; a clone shows CLON and the name it copies, even when that name is empty,
    // and a member with no similarity has no mark.
    EXPECT_THAT(card.rows, ElementsAre(at({"📕", "Contrato v1.pdf", RowMark::similarity, "94% similar", "",
                                           "guardado 2024-03-07"}),
                                       at({"📘", "copia.DOCX", RowMark::clone, "CLON", "Contrato v1.pdf",
                                           "guardado 2024-03-07"}),
                                       at({"📄", "clon huérfano.txt", RowMark::clone, "CLON", "", ""}),
                                       at({"📄", "notas", RowMark::none, "", "", ""})))
        << "a missing member has no row";

    // With no average the badge keeps its wording and shows a dash for the number.
    g.avg_similarity.reset();
    EXPECT_EQ(group_card(g).badge, "— similares");
}

// A group's rows follow its line of versions, each saying whom it is most alike, and a chain whose members
// are less alike on average than the threshold asks says so.
TEST(SummaryTest, GroupCardFollowsTheVersionLine) {
    // Five members with versions 3, 1, 1, 2 and none, one of them a clone, so the ordering, the
    // neighbour text and the chain note are all exercised.
    Group g{"Contrato"};
    g.avg_similarity = 0.86;
    // Every member gets similarity 0.95; the version is set after doc returns, since doc takes no
    // version.
    auto member = [](const char* name, std::optional<int> version, std::optional<std::string> clone_of = {}) {
        DocumentPtr d = doc({name, 0.95, std::move(clone_of)});
        d->version = version;
        return d;
    };
    const DocumentPtr final_one = member("Contrato final.docx", 3);
    const DocumentPtr first = member("Contrato v1.docx", 1);
    const DocumentPtr copy = member("Copia de Contrato v1.docx", 1, std::string("Contrato v1.docx"));
    const DocumentPtr second = member("Contrato v2.docx", 2);
    const DocumentPtr loose_end = member("anexo.docx", std::nullopt);
    // Given out of order, so the row order must come from group_card itself: v1, its copy, v2, v3,
    // then the unversioned one.
    g.documents = {final_one, copy, loose_end, second, first};
    // Records a member's closest neighbour by path and similarity; the row names that neighbour by
    // its version when that tells it apart, so the v1 original, whose copy is also v1, names the
    // copy in full.
    const auto near = [](const DocumentPtr& d, const DocumentPtr& other, double similarity) {
        d->nearest = core::Nearest{other->path, similarity};
    };
    near(final_one, second, 0.97);
    near(second, final_one, 0.97);
    near(first, copy, 1.0);
    near(copy, first, 1.0);
    // The member with no version sorts last with an empty version column, hence the leading space
    // in its expected text, and 0.912 reads "91 %".
    near(loose_end, first, 0.912);
    g.final = final_one;
    g.final_reason = "Versión final propuesta: el nombre dice \"final\".";

    // Average 0.86 below the 0.9 asked for gives the chain note, which quotes both as "86%" and
    // "90%".
    const Card card = group_card(g, "/carpeta", 0.9);
    std::vector<std::string> shown;
    for (const DocumentRow& row : card.rows) {
        shown.push_back(row.version + " " + row.name + " · " + row.mark_text + (row.final ? " · final" : ""));
    }
    EXPECT_THAT(shown, ElementsAre("v1 Contrato v1.docx · 100 % con Copia de Contrato v1.docx",
                                   "v1 Copia de Contrato v1.docx · CLON", "v2 Contrato v2.docx · 97 % con v3",
                                   "v3 Contrato final.docx · 97 % con v2 · final", " anexo.docx · 91 % con v1"))
        << "earliest first, a clone after what it copies and named where its number would not tell it apart, "
           "members of unknown place last";
    EXPECT_EQ(card.reason, g.final_reason);
    EXPECT_EQ(card.chain_note,
              "Grupo en cadena: cada documento se parece mucho al más cercano, pero de media se parecen un 86%, "
              "menos que el 90% pedido: sus extremos pueden ser bastante distintos.");

    // A chain note is expected only when the average is below a non-zero threshold and there are
    // more than two members.
    struct ChainCase {
        double average;
        double threshold;
        std::size_t members;
        bool noted;
    };
    // 0.92 over 0.9 gives no note, a zero threshold gives none, and two members give none even at
    // 0.86.
    for (const ChainCase& c : {ChainCase{0.86, 0.9, 5, true}, ChainCase{0.92, 0.9, 5, false},
                               ChainCase{0.86, 0.0, 5, false}, ChainCase{0.86, 0.9, 2, false}}) {
        // Each case copies g, so all start from the same five members; a resize to 2 keeps the
        // first two in input order.
        Group h = g;
        h.avg_similarity = c.average;
        h.documents.resize(c.members);
        EXPECT_EQ(group_card(h, "/carpeta", c.threshold).chain_note.empty(), !c.noted)
            << c.average << " at " << c.threshold << " with " << c.members
            << " (two documents are always alike enough: they are the pair itself)";
    }
}

TEST(SummaryTest, LooseCardListsUnpairedThenUnreadable) {
    AnalysisResult r = result_with({group_of("a", 2)}, 0, 0, false);
    // One unpaired document with a save date and one with only a name, listed before the
    // unreadable ones.
    r.singletons = {doc({"a.txt", std::nullopt, std::nullopt, LocalDateTime{2023, 12, 31}}), doc({"b.md"})};
    r.unreadable = {doc({"roto.pdf",
                         {},
                         {},
                         LocalDateTime{2023, 1, 1},
                         "el PDF está dañado y no se puede leer"}),
                    doc({"sin mensaje.docx"})};
    // Emptying the second unreadable document's text leaves its row with "no legible" and no
    // reason, so the reason shown comes from that text.
    r.unreadable.back()->text.clear();

    const ResultSummary summary = summarize(r);
    ASSERT_TRUE(summary.loose_card.has_value());
    const Card& card = *summary.loose_card;
    EXPECT_EQ(card.kind, CardKind::loose);
    EXPECT_EQ(card.icon, "🗂");
    EXPECT_EQ(card.title, "Sin grupo");
    // Two unpaired plus two unreadable make 4, and «No legibles» is added because some are
    // unreadable.
    EXPECT_THAT(card.facts, ElementsAre("4 documentos irán a «Únicos» (y «No legibles»)"));
    // The loose card has no badge, unlike a group card.
    EXPECT_EQ(card.badge, "");
    // Each row names its document, which the window opens, also one it could not read.
    const auto at = [](DocumentRow row) {
        row.path = std::filesystem::path("/carpeta") / row.name;
        return row;
    };
    // Unpaired rows come before unreadable ones; an unreadable row gets a bullet icon and its
    // reason in place of a date, and .md has an icon of its own.
    EXPECT_THAT(card.rows,
                ElementsAre(at({"📄", "a.txt", RowMark::none, "", "", "guardado 2023-12-31"}), at({"📝", "b.md"}),
                            at({"•", "roto.pdf", RowMark::unreadable,
                                "no legible: el PDF está dañado y no se puede leer"}),
                            at({"•", "sin mensaje.docx", RowMark::unreadable, "no legible"})))
        << "an unreadable document shows why, not its date";
    // 4 loose plus the 2 documents of the one group make the 6 counted.
    EXPECT_EQ(summary.loose, 4u);
    EXPECT_EQ(summary.documents, 6u);
}

// In a result that took in subfolders, every document's row names its folder below the analysed one, so
// two files of one name in different subfolders read apart; a document directly in the analysed folder has
// none. The folder is in the platform's spelling.
TEST(SummaryTest, RowsNameTheirFolderBelowTheAnalysedOne) {
    // The platform separator, because the expected folder joins two levels with it even though the
    // document path is written with '/'.
    const auto sep = std::string(1, std::filesystem::path::preferred_separator);
    struct Case {
        const char* name;
        std::filesystem::path analysed;
        std::string document;  // below "/carpeta"
        std::string folder;
    };
    // The folder is empty when the document sits directly in the analysed folder, when the
    // analysed folder is not above it, or when none is known; a closing slash on the analysed
    // folder changes nothing.
    const Case cases[] = {
        {"directly in the folder", "/carpeta", "informe.pdf", ""},
        {"one level down", "/carpeta", "2023/informe.pdf", "2023"},
        {"two levels down", "/carpeta", "clientes/ana/informe.pdf", "clientes" + sep + "ana"},
        {"the analysed folder spelt with a closing slash", "/carpeta/", "2023/informe.pdf", "2023"},
        {"the analysed folder deeper than the document", "/carpeta/otra", "informe.pdf", ""},
        {"no analysed folder known", "", "2023/informe.pdf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = group_of("a", 1);
        // The same relative path goes into a group row, an unpaired row and an unreadable row, so
        // all three kinds of row are checked alike.
        g.documents = {doc({c.document, 0.9})};
        AnalysisResult r = result_with({g}, 0, 0, false);
        r.folder = c.analysed;
        r.singletons = {doc({c.document})};
        r.unreadable = {doc({c.document, {}, {}, {}, "está dañado"})};
        const ResultSummary summary = summarize(r);
        ASSERT_EQ(summary.group_cards.size(), 1u);
        ASSERT_TRUE(summary.loose_card.has_value());
        // Two loose rows: the unpaired one first, then the unreadable one.
        ASSERT_EQ(summary.loose_card->rows.size(), 2u);
        for (const DocumentRow& row :
             {summary.group_cards[0].rows.at(0), summary.loose_card->rows[0], summary.loose_card->rows[1]}) {
            // The name is only the last part of the path; whatever lies between it and the
            // analysed folder goes to the folder column.
            EXPECT_EQ(row.name, "informe.pdf");
            EXPECT_EQ(row.folder, c.folder);
        }
    }
}

TEST(SummaryTest, SameNamesInDifferentSubfoldersReadApart) {
    Group g{"Informe"};
    g.avg_similarity = 0.9;
    // No analysed folder is set here, yet folders are expected, so the result from result_with
    // must already name one these paths lie below.
    g.documents = {doc({"2022/informe.pdf", 0.9}), doc({"2023/informe.pdf", 0.9}), doc({"informe.pdf", 0.9})};
    AnalysisResult r = result_with({g}, 0, 0, false);
    const Card card = summarize(r).group_cards.at(0);
    ASSERT_EQ(card.rows.size(), 3u);
    EXPECT_EQ(card.rows[0].folder, "2022");
    EXPECT_EQ(card.rows[1].folder, "2023");
    EXPECT_EQ(card.rows[2].folder, "");
    // The first two rows differ only by folder, so comparing rows must take the folder into
    // account.
    EXPECT_NE(card.rows[0], card.rows[1]);
    EXPECT_EQ(card.similarity, 0.9) << "the window orders the groups by it";
    // A loose card carries no similarity, so it has nothing to be ordered by.
    EXPECT_FALSE(summarize(result_with({}, 1, 0, false)).loose_card->similarity.has_value());
}

// Whether the documents without a group will be organised changes what their card and the confirmation
// promise, and nothing else.
// What the search passed over is named by its path below the analysed folder, with why, in the result's
// order; a folder is told from a file by its icon.
TEST(SummaryTest, SkippedCardNamesEachItemWithWhy) {
    // Built straight from the result, with no groups or loose documents, since the card depends
    // only on the skipped paths.
    AnalysisResult r = result_with({}, 0, 0, false);
    // Each path is shown below "/carpeta"; the two folder reasons get the folder icon and the file
    // reason a bullet, each with its own sentence, in the order given.
    r.skipped_paths = {{"/carpeta/privada", SkipReason::folder_unreadable},
                       {"/carpeta/sub/grande.txt", SkipReason::file_too_large},
                       {"/carpeta/sub/borrada", SkipReason::folder_vanished}};
    const Card card = skipped_card(r);
    EXPECT_EQ(card.kind, CardKind::skipped);
    EXPECT_EQ(card.icon, "⚠️");
    EXPECT_EQ(card.title, "Omitidos");
    EXPECT_THAT(card.facts, ElementsAre("3 elementos no se incluyeron en el análisis"));
    EXPECT_EQ(card.badge, "");
    EXPECT_THAT(
        card.rows,
        ElementsAre(
            DocumentRow{"📁", "privada", RowMark::skipped, "no se pudo leer la carpeta (permiso denegado)"},
            DocumentRow{"•", "sub/grande.txt", RowMark::skipped, "supera el tamaño máximo de 100 MiB"},
            DocumentRow{"📁", "sub/borrada", RowMark::skipped, "la carpeta desapareció durante la búsqueda"}));
    // One item left checks the singular forms of both noun and verb.
    r.skipped_paths.resize(1);
    EXPECT_THAT(skipped_card(r).facts, ElementsAre("1 elemento no se incluyó en el análisis"));
}

// Turning off the organising of loose documents changes only the loose card's fact and the
// confirmation; chips and rows must match the default summary.
TEST(SummaryTest, LooseCardAndConfirmationFollowWhetherLooseDocumentsAreOrganised) {
    struct Case {
        const char* name;
        AnalysisResult result;
        bool include_ungrouped;
        std::string loose_fact;
        std::optional<std::string> confirmation;
    };
    // Every confirmation ends with this sentence, whatever the loose documents do.
    const std::string nothing_moved = " Nada se ha movido todavía.";
    // Unreadable documents alone name only «No legibles»; the last case has no group, so its
    // confirmation starts with the loose sentence.
    const Case cases[] = {
        {"unpaired only", result_with({group_of("a", 2)}, 2, 0, false), true, "2 documentos irán a «Únicos»",
         "Se agruparán 2 documentos en 1 carpeta. 2 sueltos irán a «Únicos»." + nothing_moved},
        {"one unreadable only", result_with({group_of("a", 2)}, 0, 1, false), true,
         "1 documento irá a «No legibles»",
         "Se agruparán 2 documentos en 1 carpeta. 1 suelto irá a «No legibles»." + nothing_moved},
        {"both kinds", result_with({group_of("a", 2)}, 1, 2, false), true,
         "3 documentos irán a «Únicos» (y «No legibles»)",
         "Se agruparán 2 documentos en 1 carpeta. 3 sueltos irán a «Únicos» (y «No legibles»)." +
             nothing_moved},
        {"left in place", result_with({group_of("a", 2)}, 1, 2, false), false,
         "3 documentos se quedan donde están",
         "Se agruparán 2 documentos en 1 carpeta. 3 sueltos se quedan donde están." + nothing_moved},
        {"one left in place", result_with({group_of("a", 2)}, 1, 0, false), false,
         "1 documento se queda donde está",
         "Se agruparán 2 documentos en 1 carpeta. 1 suelto se queda donde está." + nothing_moved},
        {"only loose, left in place", result_with({}, 1, 1, false), false,
         "2 documentos se quedan donde están", "2 sueltos se quedan donde están." + nothing_moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultSummary summary = summarize(c.result, c.include_ungrouped);
        ASSERT_TRUE(summary.loose_card.has_value());
        EXPECT_THAT(summary.loose_card->facts, ElementsAre(c.loose_fact));
        EXPECT_EQ(summary.confirmation, c.confirmation);
        // The default call, which organises the loose documents, is the reference for what must
        // not change.
        const ResultSummary organised = summarize(c.result);
        EXPECT_EQ(summary.chips, organised.chips);
        EXPECT_EQ(summary.loose_card->rows, organised.loose_card->rows);
    }
}

TEST(SummaryTest, EngineLineSaysWhenTheIntelligentDetectionIsMissing) {
    struct Case {
        std::string backend;
        bool semantic_unavailable;
        // The loaded model's name, layer count, dimensions, size in bytes, and whether it is the
        // expected one, judged from the line each case expects.
        std::optional<LoadedModel> model;
        std::string line;
        // Empty unless a case sets it, so only that case adds a reason in parentheses.
        std::string reason = {};
    };
    // Being unavailable appends its clause once, and a given reason goes in parentheses after it.
    const Case cases[] = {
        {"TF-IDF local (n-gramas de caracteres)", false, std::nullopt, ENGINE},
        {"TF-IDF local (n-gramas de caracteres)", true, std::nullopt,
         ENGINE + " · la detección inteligente no está disponible en este equipo"},
        // A model that was there but refused says why, once.
        {"TF-IDF local (n-gramas de caracteres)", true, std::nullopt,
         ENGINE + " · la detección inteligente no está disponible en este equipo (el modelo semántico "
                  "all-MiniLM-L6-v2 no se puede usar: está dañado)",
         "el modelo semántico all-MiniLM-L6-v2 no se puede usar: está dañado"},
        {"", false, std::nullopt, "Motor de comparación: —"},
        // The semantic engine is named by the model it loaded, not by the name it looked for.
        {"Semántico (all-MiniLM-L6-v2)", false, LoadedModel{"all-MiniLM-L6-v2", 6, 384, 90'868'376, true},
         "Motor de comparación: Semántico (all-MiniLM-L6-v2 · 6 capas, 384 dimensiones, 91 MB)"},
        {"Semántico (all-MiniLM-L6-v2)", false, LoadedModel{"acme/bert-diminuto", 1, 32, 90'776, false},
         "Motor de comparación: Semántico (acme/bert-diminuto · 1 capa, 32 dimensiones, 91 kB) · no es el modelo "
         "previsto"},
    };
    for (const Case& c : cases) {
        // The fifth argument is the backend name the engine line starts from; an empty one gives
        // the dash line.
        AnalysisResult r = result_with({group_of("a", 2)}, 0, 0, false, c.backend);
        r.semantic_unavailable = c.semantic_unavailable;
        r.semantic_unavailable_reason = c.reason;
        r.model = c.model;
        EXPECT_EQ(summarize(r).engine_line, c.line);
    }
}

}  // namespace
}  // namespace tramelo::core
