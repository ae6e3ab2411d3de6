// The user's decisions about the proposed groups: how the plan and the report carry them out, which folder
// names they accept, what survives grouping again, and that an organisation with them can be undone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Two groups, «Actas» (a1, a2, a3) and «Facturas» (f1, f2), one loose document and one unreadable.
class DecisionsTest : public ::testing::Test {
protected:
    // Each test gets its own temporary tree; documents are real files under td/docs.
    TempDir td;
    fs::path folder = td / "docs";
    fs::path out = folder / "Tramelo - Organizado";
    // The fields are, in order, the analysed folder, the groups, the loose documents and the
    // unreadable ones. Members are initialised in declaration order, so td and folder exist before
    // doc() writes these files; moving result above them would break that.
    AnalysisResult result{folder,
                          {Group{"Actas", {doc("a1.txt"), doc("a2.txt"), doc("a3.txt")}},
                           Group{"Facturas", {doc("f1.txt"), doc("f2.txt")}}},
                          {doc("suelto.txt")},
                          {doc("roto.pdf")}};

    // Each file holds its own name as content, so no two documents share bytes.
    DocumentPtr doc(const std::string& name) {
        return std::make_shared<Document>(Document{td.write(fs::path("docs") / name, name), name});
    }
    // The source path of a document as the plan names it.
    fs::path p(const std::string& name) const { return folder / name; }
    // Where each planned document goes, "a1.txt -> Actas".
    std::vector<std::string> destinations(const OrganizePlan& plan) const {
        // Only the file name and the group label are kept; that the destination folder matches the
        // label is checked separately in the table test.
        std::vector<std::string> out_lines;
        for (const Move& m : plan.moves) {
            out_lines.push_back(m.source.filename().string() + " -> " + m.group_label);
        }
        return out_lines;
    }
};

// Each case starts from fresh Decisions, applies its decide step to the shared result and builds a
// plan. It compares the moves in plan order: grouped documents in group order, then documents
// taken out ahead of the original loose ones, then the unreadable ones.
TEST_F(DecisionsTest, EachDecisionReachesThePlanAndTheReport) {
    struct Case {
        const char* why;
        std::function<void(Decisions&, const AnalysisResult&)> decide;
        bool include_ungrouped;
        std::vector<std::string> moves;
        std::vector<LeftOut> left_out;
        std::vector<TakenOut> taken_out;
        std::vector<ChosenFolder> chosen;
    };
    const std::vector<std::string> everything = {"a1.txt -> Actas",    "a2.txt -> Actas",  "a3.txt -> Actas",
                                                 "f1.txt -> Facturas", "f2.txt -> Facturas", "suelto.txt -> Únicos",
                                                 "roto.pdf -> No legibles"};
    // With include_ungrouped false, the loose and unreadable documents drop out of the plan, and a
    // document taken out of its group drops out with them, while taken_out still records it.
    const std::vector<Case> cases = {
        {"no decision: the proposal as it is", [](Decisions&, const AnalysisResult&) {}, true, everything, {}, {}, {}},
        {"a document taken out joins the loose ones",
         [&](Decisions& d, const AnalysisResult& r) { d.take_out(r, p("a2.txt")); },
         true,
         {"a1.txt -> Actas", "a3.txt -> Actas", "f1.txt -> Facturas", "f2.txt -> Facturas", "a2.txt -> Únicos",
          "suelto.txt -> Únicos", "roto.pdf -> No legibles"},
         {},
         {{p("a2.txt"), "Actas"}},
         {}},
        {"taken out, and the loose ones stay: it stays too",
         [&](Decisions& d, const AnalysisResult& r) { d.take_out(r, p("a2.txt")); },
         false,
         {"a1.txt -> Actas", "a3.txt -> Actas", "f1.txt -> Facturas", "f2.txt -> Facturas"},
         {},
         {{p("a2.txt"), "Actas"}},
         {}},
        {"a document left out stays, grouped or loose",
         [&](Decisions& d, const AnalysisResult& r) {
             // Unlike take_out, leave_out also accepts a loose document; it is recorded with an
             // empty group.
             d.leave_out(r, p("f1.txt"));
             d.leave_out(r, p("suelto.txt"));
         },
         true,
         {"a1.txt -> Actas", "a2.txt -> Actas", "a3.txt -> Actas", "f2.txt -> Facturas", "roto.pdf -> No legibles"},
         {{p("f1.txt"), LeftOutBy::document, "Facturas"}, {p("suelto.txt"), LeftOutBy::document, ""}},
         {},
         {}},
        {"a group left out stays whole, but for a member taken out of it",
         [&](Decisions& d, const AnalysisResult& r) {
             // Taking a member out of a group that is left out sends it to «Únicos», and only the
             // members that remain are listed as left out with their group.
             d.leave_out(r.groups[0]);
             d.take_out(r, p("a3.txt"));
         },
         true,
         {"f1.txt -> Facturas", "f2.txt -> Facturas", "a3.txt -> Únicos", "suelto.txt -> Únicos",
          "roto.pdf -> No legibles"},
         {{p("a1.txt"), LeftOutBy::group, "Actas"}, {p("a2.txt"), LeftOutBy::group, "Actas"}},
         {{p("a3.txt"), "Actas"}},
         {}},
        {"a renamed folder is used; the label stays",
         [](Decisions& d, const AnalysisResult& r) { d.name_folder(r, 1, "Facturas 2026"); },
         true,
         {"a1.txt -> Actas", "a2.txt -> Actas", "a3.txt -> Actas", "f1.txt -> Facturas 2026",
          "f2.txt -> Facturas 2026", "suelto.txt -> Únicos", "roto.pdf -> No legibles"},
         {},
         {},
         {{"Facturas", "Facturas 2026"}}},
        {"a renamed group left out makes no folder",
         [](Decisions& d, const AnalysisResult& r) {
             // A rename of a group that is then left out is not recorded among chosen folders.
             d.name_folder(r, 1, "Otras");
             d.leave_out(r.groups[1]);
         },
         false,
         {"a1.txt -> Actas", "a2.txt -> Actas", "a3.txt -> Actas"},
         {{p("f1.txt"), LeftOutBy::group, "Facturas"}, {p("f2.txt"), LeftOutBy::group, "Facturas"}},
         {},
         {}},
        {"put back and included again: the proposal",
         [&](Decisions& d, const AnalysisResult& r) {
             // Every decision here is undone again, so the plan must equal the untouched proposal
             // with all three decision lists empty.
             d.take_out(r, p("a1.txt"));
             d.leave_out(r, p("f2.txt"));
             d.leave_out(r.groups[1]);
             d.put_back(p("a1.txt"));
             d.put_back(p("f2.txt"));
             d.include(r.groups[1]);
             d.name_folder(r, 0, "Reuniones");
             // An empty name clears the earlier choice instead of being refused.
             d.name_folder(r, 0, "");
         },
         true,
         everything,
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Decisions decisions;
        c.decide(decisions, result);
        // Only include_ungrouped is set; every other plan option keeps its default.
        const OrganizePlan plan = build_plan(result, {.include_ungrouped = c.include_ungrouped}, decisions);
        EXPECT_EQ(destinations(plan), c.moves);
        EXPECT_EQ(plan.left_out, c.left_out);
        EXPECT_EQ(plan.taken_out, c.taken_out);
        EXPECT_EQ(plan.chosen_folders, c.chosen);
        for (const Move& m : plan.moves) {
            // Every destination sits directly in out / label, so the label a Move carries is the
            // folder actually used, a chosen name included.
            EXPECT_EQ(m.dest.parent_path(), out / m.group_label);
        }

        // The report records each decision, after every key an earlier reader knows.
        const auto report = nlohmann::ordered_json::parse(report_text(plan, OrganizeResult{}));
        ASSERT_TRUE(report.contains("excluidos"));
        ASSERT_EQ(report["excluidos"].size(), c.left_out.size());
        for (std::size_t i = 0; i < c.left_out.size(); ++i) {
            EXPECT_EQ(report["excluidos"][i]["ruta"], c.left_out[i].path.string());
            // How a document was left out is written as "grupo" or "documento".
            EXPECT_EQ(report["excluidos"][i]["por"], c.left_out[i].by == LeftOutBy::group ? "grupo" : "documento");
            EXPECT_EQ(report["excluidos"][i]["grupo"], c.left_out[i].group);
        }
        ASSERT_EQ(report["sacados_de_su_grupo"].size(), c.taken_out.size());
        for (std::size_t i = 0; i < c.taken_out.size(); ++i) {
            EXPECT_EQ(report["sacados_de_su_grupo"][i]["ruta"], c.taken_out[i].path.string());
            EXPECT_EQ(report["sacados_de_su_grupo"][i]["grupo"], c.taken_out[i].group);
        }
        ASSERT_EQ(report["carpetas_elegidas"].size(), c.chosen.size());
        for (std::size_t i = 0; i < c.chosen.size(); ++i) {
            EXPECT_EQ(report["carpetas_elegidas"][i]["propuesta"], c.chosen[i].proposed);
            EXPECT_EQ(report["carpetas_elegidas"][i]["elegida"], c.chosen[i].chosen);
        }
        std::vector<std::string> keys;
        for (const auto& item : report.items()) {
            keys.push_back(item.key());
        }
        // Guards the iterator arithmetic below: taking the last five keys needs at least five.
        ASSERT_GE(keys.size(), 5u);
        // The decision keys close the report in this order; keys before them are not checked here.
        EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
                  (std::vector<std::string>{"carpeta_organizada", "excluidos", "sacados_de_su_grupo",
                                            "carpetas_elegidas", "disposicion"}));
    }
}

// A chosen name is the user's exactly: a proposed label that would take it is numbered around it.
TEST_F(DecisionsTest, AChosenNameIsKeptAndProposedOnesAreNumberedAroundIt) {
    // Two groups propose «Acta» and the third is named «Acta (2)» by the user. The first keeps
    // «Acta», the second would get «Acta (2)» but that name is taken, so it moves on to «Acta
    // (3)», and x3 goes to exactly the chosen name.
    AnalysisResult r{folder,
                     {Group{"Acta", {doc("x1.txt")}}, Group{"Acta", {doc("x2.txt")}}, Group{"Otra", {doc("x3.txt")}}}};
    Decisions decisions;
    decisions.name_folder(r, 2, "Acta (2)");
    const OrganizePlan plan = build_plan(r, {}, decisions);
    EXPECT_EQ(destinations(plan), (std::vector<std::string>{"x1.txt -> Acta", "x2.txt -> Acta (3)",
                                                            "x3.txt -> Acta (2)"}));
}

// folder_name_problem returns a reason or nothing; name_folder throws InvalidValueError for a
// refused name; folder_name returns the chosen name, if any. Each case checks all three against
// group 1, «Facturas». Reserved names match regardless of case, accented letters included; 61
// characters is one over the limit; "\xff\xfe" is not valid UTF-8.
TEST_F(DecisionsTest, FolderNamesAreCheckedBeforeTheyAreTaken) {
    struct Case {
        std::string name;
        const char* problem;  // a part of the reason; empty when the name is taken
    };
    const Case cases[] = {
        {"Facturas 2026", ""},
        {"Reuniones de junio", ""},
        {"", "vacío"},
        {"a/b", "no vale como nombre de carpeta"},
        {"que?", "no vale como nombre de carpeta"},
        {" Espacio", "no vale como nombre de carpeta"},
        {"punto.", "no vale como nombre de carpeta"},
        {"..", "no vale como nombre de carpeta"},
        {"dos  espacios", "por ejemplo «dos espacios»"},
        {"tab\there", "no vale como nombre de carpeta"},
        {std::string(61, 'x'), "60 caracteres"},
        {"\xff\xfe", "no vale como nombre de carpeta"},
        {"Únicos", "carpeta de Tramelo"},
        {"úNICOS", "carpeta de Tramelo"},
        {"no legibles", "carpeta de Tramelo"},
        {"Tramelo - Organizado", "carpeta de Tramelo"},
        {"tramelo-reporte.json", "el reporte o los diarios"},
        {"Tramelo-diario-1", "el reporte o los diarios"},
        {"Actas", "ya hay otro grupo con la carpeta «Actas»"},
        {"ACTAS", "ya hay otro grupo con la carpeta «Actas»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decisions decisions;
        const auto problem = decisions.folder_name_problem(result, 1, c.name);
        // An empty problem marks a name that must be accepted.
        if (*c.problem == '\0') {
            // The streamed message is evaluated only when the check fails, that is, when problem
            // holds a value.
            EXPECT_FALSE(problem.has_value()) << *problem;
            decisions.name_folder(result, 1, c.name);
            EXPECT_EQ(decisions.folder_name(result.groups[1]), c.name);
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
            // An empty name is not passed to name_folder, since it clears a choice rather than
            // throwing.
            if (!c.name.empty()) {
                EXPECT_THROW(decisions.name_folder(result, 1, c.name), InvalidValueError);
            }
            EXPECT_FALSE(decisions.folder_name(result.groups[1]).has_value()) << "a refused name is not kept";
        }
    }
    // Another group's chosen name is taken as much as a proposed one.
    Decisions decisions;
    // Once group 0 is named «Reuniones», that name is taken for group 1 whatever its case, and
    // group 0's proposed «Actas» is no longer reserved.
    decisions.name_folder(result, 0, "Reuniones");
    EXPECT_TRUE(decisions.folder_name_problem(result, 1, "reuniones").has_value());
    EXPECT_FALSE(decisions.folder_name_problem(result, 1, "Actas").has_value()) << "«Actas» is free now";
    // Naming a group its own proposed folder is the proposal.
    decisions.name_folder(result, 0, "Actas");
    EXPECT_FALSE(decisions.folder_name(result.groups[0]).has_value());
}

// Each refused call throws before recording anything, so decisions stay empty. There are only two
// groups, so index 2 is out of range.
TEST_F(DecisionsTest, ADecisionAboutSomethingNotAnalysedIsRefused) {
    Decisions decisions;
    EXPECT_THROW(decisions.take_out(result, p("suelto.txt")), InvalidValueError) << "a loose one is in no group";
    EXPECT_THROW(decisions.take_out(result, p("otro.txt")), InvalidValueError);
    EXPECT_THROW(decisions.leave_out(result, p("otro.txt")), InvalidValueError);
    EXPECT_THROW(decisions.name_folder(result, 2, "Nueva"), std::out_of_range);
    EXPECT_TRUE(decisions.empty());
}

// Grouping again keeps a decision while its document and group are still there.
TEST_F(DecisionsTest, DecisionsSurviveARegroupWhileTheirDocumentAndGroupDo) {
    // The regrouped results below reuse these same document pointers, so the decisions can be
    // matched against new groups.
    const auto& actas = result.groups[0].documents;
    const auto& facturas = result.groups[1].documents;
    const DocumentPtr suelto = result.singletons[0];
    const DocumentPtr roto = result.unreadable[0];
    // Builds the same four decisions each time: one document taken out, one document left out, one
    // group left out, one folder renamed.
    auto decided = [&] {
        Decisions d;
        d.take_out(result, p("a2.txt"));
        d.leave_out(result, p("f1.txt"));
        d.leave_out(result.groups[1]);
        d.name_folder(result, 0, "Reuniones");
        return d;
    };
    struct Case {
        const char* why;
        AnalysisResult regrouped;
        std::size_t dropped;
        bool a2_taken_out;
        bool facturas_left_out;
        bool actas_renamed;
    };
    const std::vector<Case> cases = {
        {"the same groups, in another order",
         AnalysisResult{folder, {Group{"F", {facturas[1], facturas[0]}}, Group{"A", {actas[2], actas[1], actas[0]}}},
                        {suelto}, {roto}},
         0, true, true, true},
        {"a higher threshold splits the first group: its folder name goes, a2 is still grouped",
         AnalysisResult{folder, {Group{"A", {actas[0], actas[1]}}, Group{"F", {facturas[0], facturas[1]}}},
                        {actas[2], suelto}, {roto}},
         1, true, true, false},
        {"a lower threshold merges both: both group decisions go",
         AnalysisResult{folder, {Group{"Todo", {actas[0], actas[1], actas[2], facturas[0], facturas[1]}}}, {suelto},
                        {roto}},
         2, true, false, false},
        {"everything loose: a2 is in no group any more",
         AnalysisResult{folder, {}, {actas[0], actas[1], actas[2], facturas[0], facturas[1], suelto}, {roto}},
         3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Decisions decisions = decided();
        ASSERT_EQ(decisions.size(), 4u);
        // carry_over returns how many decisions it dropped and removes them. Reversing group order
        // drops nothing. Splitting «Actas» drops its rename. Merging drops both group decisions.
        // Making everything loose also drops a2's take-out, 3 in all.
        EXPECT_EQ(decisions.carry_over(c.regrouped), c.dropped);
        EXPECT_EQ(decisions.size(), 4u - c.dropped);
        EXPECT_EQ(decisions.is_taken_out(p("a2.txt")), c.a2_taken_out);
        EXPECT_TRUE(decisions.is_left_out(p("f1.txt"))) << "a document left out is still analysed";
        // The group is given with an empty label and only its members, so group decisions follow
        // membership, not the label.
        EXPECT_EQ(decisions.is_left_out(Group{"", {facturas[0], facturas[1]}}), c.facturas_left_out);
        EXPECT_EQ(decisions.folder_name(Group{"", {actas[0], actas[1], actas[2]}}).has_value(), c.actas_renamed);
    }
    // A document no longer analysed at all takes its decision with it.
    Decisions decisions = decided();
    // An empty analysis drops all four, including f1's, because its document is gone.
    EXPECT_EQ(decisions.carry_over(AnalysisResult{folder}), 4u);
    EXPECT_TRUE(decisions.empty());
    // Singular for one, and no text at all for zero.
    EXPECT_EQ(dropped_decisions_text(1), "1 decisión ya no se aplica a los nuevos grupos y se ha descartado.");
    EXPECT_EQ(dropped_decisions_text(0), "");
}

// The count sentence is singular or plural. The decisions text is empty when nothing is decided.
// When a group and a document are both left out, it splits the total, 1 by itself and 2 with
// «Facturas». Where a taken-out document goes depends on include_ungrouped.
TEST_F(DecisionsTest, TheQuestionCountsWhatIsLeftOut) {
    EXPECT_EQ(left_out_count_text(1), "1 documento queda fuera");
    EXPECT_EQ(left_out_count_text(3), "3 documentos quedan fuera");
    struct Case {
        const char* why;
        std::function<void(Decisions&, const AnalysisResult&)> decide;
        bool include_ungrouped;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing decided", [](Decisions&, const AnalysisResult&) {}, true, ""},
        {"one document", [&](Decisions& d, const AnalysisResult& r) { d.leave_out(r, p("a1.txt")); }, true,
         "1 documento queda fuera: se queda donde está.\n"},
        {"a group and a document",
         [&](Decisions& d, const AnalysisResult& r) {
             d.leave_out(r.groups[1]);
             d.leave_out(r, p("a1.txt"));
         },
         true, "3 documentos quedan fuera: se quedan donde están (1 por sí solo y 2 con su grupo).\n"},
        {"taken out, to the loose ones",
         [&](Decisions& d, const AnalysisResult& r) {
             d.take_out(r, p("a1.txt"));
             d.take_out(r, p("f1.txt"));
         },
         true, "2 documentos salen de su grupo e irán a «Únicos».\n"},
        {"taken out, staying with the loose ones",
         [&](Decisions& d, const AnalysisResult& r) { d.take_out(r, p("a1.txt")); }, false,
         "1 documento sale de su grupo y se queda donde está, como los sueltos.\n"},
        {"a folder renamed", [](Decisions& d, const AnalysisResult& r) { d.name_folder(r, 0, "Reuniones"); }, true,
         "El grupo «Actas» irá a la carpeta «Reuniones».\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Decisions decisions;
        c.decide(decisions, result);
        // The text is built from the plan, not from the decisions directly.
        EXPECT_EQ(decisions_text(build_plan(result, {.include_ungrouped = c.include_ungrouped}, decisions)), c.text);
    }
}

// Moving with decisions, then undoing: everything moved comes back, and what was left out was never touched.
TEST_F(DecisionsTest, AnOrganisationWithDecisionsIsUndone) {
    // Undone copies go to the trash: this test's own.
    testing::EnvGuard env;
    // Sends the trash used by undone copies into this test's own tree.
    env.set("XDG_DATA_HOME", (td / "datos").string());
    // Both modes run on the same documents; the output folder is removed at the end of each pass,
    // so the second starts from the same tree.
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        SCOPED_TRACE(mode == TransferMode::move ? "move" : "copy");
        // A content hash for each path under the analysed folder, taken before anything is
        // organized.
        const auto before = testing::hash_tree(folder);
        Decisions decisions;
        decisions.leave_out(result.groups[1]);
        decisions.leave_out(result, p("a1.txt"));
        decisions.take_out(result, p("a2.txt"));
        decisions.name_folder(result, 0, "Reuniones");
        // Only the mode is set; the other options keep their defaults.
        const OrganizePlan plan = build_plan(result, {.mode = mode}, decisions);
        const OrganizeResult done = execute_plan(plan, execute_options_for(result));
        ASSERT_TRUE(done.failed.empty());
        ASSERT_TRUE(done.report_path.has_value()) << done.report_error.value_or("");
        // a1 and both «Facturas» documents are left out, so four documents are transferred.
        EXPECT_EQ(done.done.size(), 4u) << "a2, a3, suelto and roto";
        for (const std::string name : {"a1.txt", "f1.txt", "f2.txt"}) {
            EXPECT_TRUE(fs::exists(p(name))) << name << " stays where it is";
        }
        EXPECT_TRUE(fs::exists(out / "Reuniones"));
        EXPECT_FALSE(fs::exists(out / "Actas"));
        EXPECT_FALSE(fs::exists(out / "Facturas"));

        // Undo is driven only by the record written with the report: read it, plan the undo, carry
        // it out.
        const UndoResult undone = execute_undo(plan_undo(read_organization_record(*done.report_path)));
        EXPECT_TRUE(undone.left.empty());
        auto after = testing::hash_tree(folder);
        // Only the tree outside the output folder is compared.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Tramelo - Organizado"); });
        // Every transferred document is back at its path with the same bytes, and the left-out
        // ones were never touched.
        EXPECT_EQ(after, before);
        fs::remove_all(out);
    }
}

}  // namespace
}  // namespace tramelo::core
