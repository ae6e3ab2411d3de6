/*
 * Tests the cue read from a file name and the version line built over a group's members, all
 * without touching the disk. Each case writes its members as names with optional file and document
 * dates; `documents` turns them into shared Documents and the similarity tree is given directly as
 * member edges, so only what names and dates say is varied. Every case then checks the version
 * given to each member, the chosen final and phrases in the Spanish reason, matched as substrings.
 */
#include "tramelo/core/analysis/version_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tramelo::core {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Numbered cues carry their number; a draft without a number, and every last or none cue, carries
// 0. Copies, a "(1)" suffix, a month with a year and a word that merely starts with "final" are
// expected to give none, as is a number as long as in "v99999999".
TEST(NameCue, ReadsVersionWordsAndCopiesAreNone) {
    struct Case {
        const char* name;
        CueKind kind;
        int number;
    };
    const Case cases[] = {
        {"Contrato v2.docx", CueKind::numbered, 2},
        {"Contrato V3.pdf", CueKind::numbered, 3},
        {"contrato_v12.docx", CueKind::numbered, 12},
        {"Contrato versión 3.docx", CueKind::numbered, 3},
        {"Contrato VERSIÓN 4.docx", CueKind::numbered, 4},
        {"Contrato version 3.docx", CueKind::numbered, 3},
        {"Contrato (revisado 3).docx", CueKind::numbered, 3},
        {"Contrato rev. 4.docx", CueKind::numbered, 4},
        {"Contrato rev4.docx", CueKind::numbered, 4},
        {"Contrato borrador 2.docx", CueKind::draft, 2},
        {"Borrador contrato.docx", CueKind::draft, 0},
        {"Contrato final.docx", CueKind::last, 0},
        {"Contrato v3 FINAL.docx", CueKind::last, 0},
        {"Contrato definitivo.pdf", CueKind::last, 0},
        {"Contrato firmado.pdf", CueKind::last, 0},
        {"Contrato.docx", CueKind::none, 0},
        {"Copia de Contrato.docx", CueKind::none, 0},
        {"Contrato (1).docx", CueKind::none, 0},
        {"Noviembre2023.docx", CueKind::none, 0},
        {"Finalidad del proyecto.docx", CueKind::none, 0},
        {"v99999999.txt", CueKind::none, 0},
    };
    for (const Case& c : cases) {
        const NameCue cue = name_cue(c.name);
        EXPECT_EQ(cue.kind, c.kind) << c.name;
        EXPECT_EQ(cue.number, c.number) << c.name;
    }
    // The cue word comes back in lower case even when the name capitalises it.
    EXPECT_EQ(name_cue("Contrato Firmado.pdf").word, "firmado");
}

// A member as a test writes it: its name, its file's date and its own date (days of March 2024, 0 for none),
// and the text it holds ("" for a text of its own).
struct Member {
    std::string name;
    int file_day = 0;
    int document_day = 0;
    // Empty means the member's own name is passed as the fifth Document argument, so two members
    // share that value only when one names the other here.
    std::string same_text_as = "";
    // Passed as the Document's last argument; the copy cases set it to the copied member's name.
    std::optional<std::string> clone_of = std::nullopt;
};

// Day 0 stands for no date; any other day is noon of that day in March 2024, so 9 gives
// 2024-03-09, the date the reasons print.
std::optional<LocalDateTime> march(int day) {
    return day == 0 ? std::nullopt : std::optional(LocalDateTime{2024, 3, day, 12});
}

// Output order matches `members`, so the indices in MemberEdge and in the expected versions and
// final all refer to positions in the case's list.
std::vector<DocumentPtr> documents(const std::vector<Member>& members) {
    std::vector<DocumentPtr> out;
    for (const Member& m : members) {
        auto d = std::make_shared<Document>(Document{"/carpeta/" + m.name, "texto", std::nullopt, march(m.file_day),
                                                     m.same_text_as.empty() ? m.name : m.same_text_as,
                                                     0.9, m.clone_of});
        // The document's own date is set after construction, apart from the file date passed to
        // the constructor.
        d->modified_in_document = march(m.document_day);
        out.push_back(d);
    }
    return out;
}

// A chain through the members in the given order, strongest first.
std::vector<MemberEdge> chain(const std::vector<std::size_t>& order) {
    // Edge i joins order[i] to order[i + 1] with similarity 0.99 - 0.01 i; chain({1, 3, 0, 2})
    // gives 1-3 at 0.99, 3-0 at 0.98 and 0-2 at 0.97.
    std::vector<MemberEdge> edges;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        edges.push_back({order[i], order[i + 1], 0.99 - 0.01 * static_cast<double>(i)});
    }
    return edges;
}

struct Expected {
    // One entry per member in list order: its 1-based place, or none when nothing tells it.
    std::vector<std::optional<int>> versions;
    // Index of the final member in the list, or none when no final is claimed.
    std::optional<std::size_t> final;
    std::vector<std::string> reason_says;
    std::vector<std::string> reason_does_not_say = {};
};

struct LineCase {
    const char* why;
    std::vector<Member> members;
    std::vector<MemberEdge> tree;
    Expected expected;
};

// Marks a member whose place is expected to stay unknown.
constexpr std::optional<int> UNKNOWN = std::nullopt;

TEST(VersionLine, OrdersTheChainByWhatTheNamesAndDatesSay) {
    // Versions are listed by member position, not by place in the chain: in the first case the
    // members are v3, v1, v4, v2, so the expected versions are 3, 1, 4, 2 and the final is member
    // 2. Where signals disagree, the cases expect names to outrank document dates, a lone date out
    // of step (p3 dated the 28th) to keep its place in the chain, and identical copies to share
    // the version of what they copy.
    const LineCase cases[] = {
        {"names alone, listed out of order, files all of one date",
         {{"Acta v3.txt", 9}, {"Acta v1.txt", 9}, {"Acta v4.txt", 9}, {"Acta v2.txt", 9}},
         chain({1, 3, 0, 2}),
         {{3, 1, 4, 2}, 2, {"Acta v4.txt es la última de la cadena de cambios y la más reciente según los nombres."}}},
        {"the documents' own dates alone, the files' shuffled",
         {{"Acta.docx", 20, 3}, {"Acta revisada.docx", 11, 5}, {"Acta nueva.docx", 2, 9}},
         chain({0, 1, 2}),
         {{1, 2, 3},
          2,
          {"Acta nueva.docx es la última de la cadena de cambios y la más reciente según la fecha del "
           "documento (2024-03-09).",
           "Las fechas de los archivos indican el orden contrario.",
           "la fecha del archivo no coincide con la del documento"}}},
        {"the files' dates alone",
         {{"c.txt", 8}, {"a.txt", 2}, {"b.txt", 5}},
         chain({1, 2, 0}),
         {{3, 1, 2}, 0, {"c.txt es la última de la cadena de cambios y la más reciente según la fecha del archivo (2024-03-08)."}}},
        {"a single edge told by the documents' dates",
         {{"Acta.pdf", 0, 7}, {"Acta bis.pdf", 0, 4}},
         chain({0, 1}),
         {{2, 1}, 0, {"Versión final propuesta: Acta.pdf es la más reciente según la fecha del documento (2024-03-07)."}}},
        {"nothing tells: plain names and one date for all",
         {{"a.txt", 4}, {"b.txt", 4}, {"c.txt"}},
         chain({0, 1, 2}),
         {{UNKNOWN, UNKNOWN, UNKNOWN}, std::nullopt, {NO_FINAL_REASON}}},
        {"a name that says final",
         {{"Acta.docx", 1}, {"Acta final.docx", 3}, {"Acta revisada.docx", 2}},
         chain({0, 2, 1}),
         {{1, 3, 2}, 1, {"Versión final propuesta: el nombre dice \"final\"."}}},
        {"a lone «final» at one end of an undated chain",
         {{"Acta.txt"}, {"Acta final.txt"}, {"Acta cambios.txt"}},
         chain({0, 2, 1}),
         {{1, 3, 2}, 1, {"Versión final propuesta: el nombre dice \"final\"."}}},
        {"drafts that each changed the same passage: their numbers order them where the content's chain does "
         "not, and the reason says so",
         {{"Acta borrador 1.txt"}, {"Acta borrador 2.txt"}, {"Acta borrador 3.txt"}, {"Acta final.txt"}},
         chain({1, 0, 2, 3}),
         {{1, 2, 3, 4},
          3,
          {"el nombre dice \"final\".", "Algún nombre no sigue el orden de la cadena de cambios."}}},
        {"a file date every member shares tells nothing: the unnamed end of the chain is a branch",
         {{"Acta borrador.txt", 9}, {"Acta notas.txt", 9}, {"Acta final.txt", 9}},
         chain({1, 0, 2}),
         {{1, 2, 3}, 2, {"Versión final propuesta: el nombre dice \"final\"."}}},
        {"drafts each edited from one base hang from it side by side: their numbers order them",
         {{"Acta.txt"}, {"Acta borrador 1.txt"}, {"Acta borrador 2.txt"}, {"Acta borrador 3.txt"}},
         {{0, 3, 0.97}, {0, 1, 0.96}, {0, 2, 0.95}},
         {{2, 1, 3, 4}, 3, {"Versión final propuesta: Acta borrador 3.txt es la más reciente según los nombres."}}},
        {"a first version saved again last: its date does not make it the final",
         {{"Acta.docx", 0, 9}, {"Acta corregida.docx", 0, 2}, {"Acta revisada.docx", 0, 3},
          {"Acta limpia.docx", 0, 4}},
         chain({0, 1, 2, 3}),
         {{1, 2, 3, 4}, 3, {"Alguna fecha no sigue el orden de la cadena de cambios."}}},
        {"the names against the documents' dates: the names win, and the reason says so",
         {{"Acta v1.docx", 0, 9}, {"Acta v2.docx", 0, 5}, {"Acta v3.docx", 0, 2}},
         chain({0, 1, 2}),
         {{1, 2, 3}, 2, {"según los nombres", "Las fechas de los documentos indican el orden contrario."}}},
        {"one wrong date does not turn a clear chain around",
         {{"p1.txt", 1}, {"p2.txt", 2}, {"p3.txt", 28}, {"p4.txt", 4}, {"p5.txt", 5}, {"p6.txt", 6}},
         chain({0, 1, 2, 3, 4, 5}),
         {{1, 2, 3, 4, 5, 6},
          5,
          {"p6.txt es la última de la cadena de cambios, ordenada según las fechas de los archivos.",
           "Alguna fecha no sigue el orden de la cadena de cambios."}}},
        {"identical copies share the version of the document they copy",
         {{"Acta v1.txt", 1}, {"Copia de Acta v1.txt", 30, 0, "Acta v1.txt", "Acta v1.txt"}, {"Acta v2.txt", 2}},
         {{0, 1, 1.0}, {0, 2, 0.95}},
         {{1, 1, 2}, 2, {"Acta v2.txt es la más reciente según los nombres."}}},
        {"all identical: one version, none later",
         {{"Acta.txt", 1}, {"Acta (1).txt", 5, 0, "Acta.txt", "Acta.txt"}},
         {{0, 1, 1.0}},
         {{1, 1}, std::nullopt, {ALL_IDENTICAL_REASON}}},
    };
    for (const LineCase& c : cases) {
        // Names the failing case, since every case runs inside this one test.
        SCOPED_TRACE(c.why);
        const std::vector<DocumentPtr> members = documents(c.members);
        const VersionLine line = version_line(members, c.tree);
        EXPECT_EQ(line.versions, c.expected.versions);
        EXPECT_EQ(line.final, c.expected.final);
        for (const std::string& said : c.expected.reason_says) {
            // Each listed phrase must appear somewhere in the reason; order and other text are
            // free.
            EXPECT_THAT(line.reason, HasSubstr(said));
        }
        for (const std::string& unsaid : c.expected.reason_does_not_say) {
            // Guards against phrases that a case must not produce.
            EXPECT_THAT(line.reason, Not(HasSubstr(unsaid)));
        }
    }
}

TEST(VersionLine, ABranchHangsNextToWhereItLeftTheChain) {
    // v1 - v2 - v3 is the chain; «notas» branched off v2 and «comentada» off v3, neither dated by anything.
    const std::vector<DocumentPtr> members =
        documents({{"Acta v1.txt"}, {"Acta v2.txt"}, {"Acta v3.txt"}, {"Acta notas.txt"}, {"Acta comentada.txt"}});
    // Edges 1-3 and 2-4 hang "notas" from v2 and "comentada" from v3 off the main chain 0-1-2.
    const VersionLine line =
        version_line(members, {{0, 1, 0.99}, {1, 2, 0.98}, {1, 3, 0.97}, {2, 4, 0.96}});
    // Expected places: v1 1, v2 2, notas 3, comentada 4 and v3 5, with v3 still the final.
    EXPECT_EQ(line.versions, (std::vector<std::optional<int>>{1, 2, 5, 3, 4}))
        << "after the version it came from, but the end of the chain stays the final";
    EXPECT_EQ(line.final, 2u);
}

// A member's nearest is the other end of its strongest edge: b has 0.97 to a and 0.93 to c, so it
// points to a with 0.97, while a and c each have one edge, both to b.
TEST(VersionLine, EachMemberIsNearestToItsStrongestEdge) {
    const std::vector<DocumentPtr> members = documents({{"a.txt"}, {"b.txt"}, {"c.txt"}});
    const VersionLine line = version_line(members, {{0, 1, 0.97}, {1, 2, 0.93}});
    // Stops here if any nearest is empty, so the dereferences below never run on one.
    ASSERT_TRUE(line.nearest[0] && line.nearest[1] && line.nearest[2]);
    EXPECT_EQ(line.nearest[0]->member, 1u);
    EXPECT_EQ(line.nearest[1]->member, 0u);
    EXPECT_DOUBLE_EQ(line.nearest[1]->similarity, 0.97);
    EXPECT_EQ(line.nearest[2]->member, 1u);
    EXPECT_DOUBLE_EQ(line.nearest[2]->similarity, 0.93);
}

}  // namespace
}  // namespace tramelo::core
