// The organisation plan and the free-name search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/names.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Lists every path under root recursively, sorted so that two snapshots compare equal whatever
// order the iterator visits entries in.
std::vector<std::string> all_entries(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own temporary directory containing the analysed folder "docs"; out is the
// output folder build_plan uses by default inside the analysed folder.
class PlanTest : public ::testing::Test {
protected:
    TempDir td;
    fs::path folder = td / "docs";
    // Default output folder; the tests compare planned destinations against paths under it.
    fs::path out = folder / "Tramelo - Organizado";

    // Writes rel under docs with the given content and returns a shared Document for it, so every
    // planned document is a real file on disk.
    DocumentPtr doc(const std::string& rel, const std::string& content = "texto") {
        return std::make_shared<Document>(Document{td.write(fs::path("docs") / rel, content), "texto"});
    }
    // Group label of each move in plan order, which is also the folder each move lands in.
    std::vector<std::string> folders_of(const OrganizePlan& plan) {
        std::vector<std::string> labels;
        for (const auto& m : plan.moves) {
            labels.push_back(m.group_label);
        }
        return labels;
    }
};

// With no groups, singletons or unreadable documents, the plan has no moves but still names the
// default output folder and uses copy mode.
TEST_F(PlanTest, EmptyResultGivesNoMovesAndTheDefaultFolder) {
    const OrganizePlan plan = build_plan(AnalysisResult{folder});
    EXPECT_EQ(plan.base_dir, out);
    EXPECT_EQ(plan.count(), 0u);
    EXPECT_EQ(plan.mode, TransferMode::copy) << "unless asked, nothing is taken from where it is";
}

// Groups go under their labels, singletons under "Únicos" and unreadable documents under "No
// legibles". File names come from destination_name, so the clone b keeps its name with "clon" and
// its date added.
TEST_F(PlanTest, LayoutOfGroupsSingletonsAndUnreadable) {
    auto a = doc("a/Acta.pdf");
    a->saved_at = LocalDateTime{2026, 3, 5};
    auto b = doc("b/Acta.pdf");
    b->saved_at = LocalDateTime{2026, 3, 6};
    b->clone_of = "Acta.pdf";
    auto s = doc("suelto.txt");
    auto u = doc("roto.pdf");
    u->error = "documento vacío o sin texto extraíble";
    // The analysed folder, then groups, then the singleton s, then u, which the plan sends to "No
    // legibles".
    AnalysisResult r{folder, {Group{"Acta", {a, b}}}, {s}, {u}};

    // A snapshot taken before planning; comparing it afterwards proves build_plan creates no
    // folder or file.
    const auto before = all_entries(td.path());
    const OrganizePlan plan = build_plan(r, {.mode = TransferMode::move});
    EXPECT_EQ(all_entries(td.path()), before) << "planning creates nothing";
    EXPECT_EQ(plan.mode, TransferMode::move);
    const std::vector<Move> expected = {
        {a->path, out / "Acta" / "Acta (guardado 2026-03-05).pdf", "Acta"},
        {b->path, out / "Acta" / "Acta (clon, guardado 2026-03-06).pdf", "Acta"},
        {s->path, out / "Únicos" / "suelto.txt", "Únicos"},
        {u->path, out / "No legibles" / "roto.pdf", "No legibles"},
    };
    EXPECT_EQ(plan.moves, expected);

    // Only the two group members remain once ungrouped documents are left out.
    const OrganizePlan grouped_only = build_plan(r, {.include_ungrouped = false});
    ASSERT_EQ(grouped_only.count(), 2u);
}

// Folder names are made unique across groups: repeated labels get " (2)", " (3)" in group order.
// When ungrouped documents are planned, "Únicos" is reserved for them, so groups labelled "Únicos"
// start at "(2)". Comparison keeps letter case, so "acta" and "Acta" stay apart.
TEST_F(PlanTest, FolderNamesForCollidingLabels) {
    struct Case {
        const char* why;
        std::vector<std::string> labels;
        bool include_ungrouped;
        std::vector<std::string> folders;  // one per group, then the singleton's if planned
    };
    const std::vector<Case> cases = {
        {"equal labels numbered in group order",
         {"Acta", "Acta", "Acta"},
         true,
         {"Acta", "Acta (2)", "Acta (3)", "Únicos"}},
        {"reserved name counts once already",
         {"Únicos", "Únicos"},
         true,
         {"Únicos (2)", "Únicos (3)", "Únicos"}},
        {"no reservation without ungrouped", {"Únicos", "No legibles"}, false, {"Únicos", "No legibles"}},
        {"letter case keeps labels apart", {"acta", "Acta"}, true, {"acta", "Acta", "Únicos"}},
    };
    for (const auto& c : cases) {
        AnalysisResult r{folder};
        int n = 0;
        // One document per group, so folders_of yields exactly one label per group before any
        // singleton.
        for (const auto& label : c.labels) {
            r.groups.push_back(Group{label, {doc(testing::numbered("g", n++, ".txt"))}});
        }
        // A singleton is always added; it only appears in the plan when include_ungrouped is true,
        // which is why those expected lists end with "Únicos".
        r.singletons.push_back(doc("solo.txt"));
        const OrganizePlan plan = build_plan(r, {.include_ungrouped = c.include_ungrouped});
        EXPECT_EQ(folders_of(plan), c.folders) << c.why;
        // Every destination sits directly in out under its group_label folder, so the reported
        // label is the folder actually used.
        for (const auto& m : plan.moves) {
            EXPECT_EQ(m.dest.parent_path(), out / m.group_label) << c.why;
        }
    }
}

// Groups with an empty label get one from label_for_group at their position. The fifth group
// (index 4) holds only "v1" and "12", which yield no words, so both its moves get "Grupo 5". The
// sixth takes "presupuesto obra" from its one name.
TEST_F(PlanTest, EmptyLabelIsComputedFromThePosition) {
    AnalysisResult r{folder};
    for (int i = 0; i < 4; ++i) {
        r.groups.push_back(Group{"G" + std::to_string(i), {doc("x" + std::to_string(i) + ".txt")}});
    }
    r.groups.push_back(Group{"", {doc("v1.txt"), doc("12.txt")}});
    r.groups.push_back(Group{"", {doc("presupuesto obra.txt")}});
    const OrganizePlan plan = build_plan(r);
    ASSERT_EQ(plan.count(), 7u);
    EXPECT_EQ(plan.moves[4].group_label, "Grupo 5");
    EXPECT_EQ(plan.moves[5].group_label, "Grupo 5");
    EXPECT_EQ(plan.moves[6].group_label, "presupuesto obra");
}

// A given base_dir replaces the default output folder, and folder_name is then ignored. The path
// is used as written, with its ".." left in place.
TEST_F(PlanTest, GivenBaseFolderIsUsedUnchanged) {
    const fs::path elsewhere = td / "salida" / ".." / "salida";
    AnalysisResult r{folder, {}, {doc("a.txt")}};
    const OrganizePlan plan = build_plan(r, {.base_dir = elsewhere, .folder_name = "ignorado"});
    EXPECT_EQ(plan.base_dir, elsewhere);
    ASSERT_EQ(plan.count(), 1u);
    EXPECT_EQ(plan.moves[0].dest, elsewhere / "Únicos" / "a.txt");
}

// "a.txt" and "a (2).txt" already exist in "Únicos", so the free-name search moves on to "a
// (3).txt".
TEST_F(PlanTest, TakenNamesAreNumbered) {
    td.write("docs/Tramelo - Organizado/Únicos/a.txt", "otro");
    td.write("docs/Tramelo - Organizado/Únicos/a (2).txt", "otro más");
    AnalysisResult r{folder, {}, {doc("a.txt"), doc("sub/a.txt")}};
    const OrganizePlan plan = build_plan(r);
    ASSERT_EQ(plan.count(), 2u);
    // Earlier moves of the same plan do not count as taken: both hold the same planned path.
    EXPECT_EQ(plan.moves[0].dest, out / "Únicos" / "a (3).txt");
    EXPECT_EQ(plan.moves[1].dest, out / "Únicos" / "a (3).txt");
}

// The root and protected system folders are refused with InvalidValueError. The message shows the
// base after lexical normalisation, so "/etc/../etc/tramelo" is reported as "/etc/tramelo".
TEST_F(PlanTest, RefusedDestinations) {
    AnalysisResult r{folder, {}, {doc("a.txt")}};
    struct Case {
        fs::path base;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/", "No se puede organizar en la raíz del sistema de archivos."},
        {"/usr/local/share/out", "Destino protegido, no permitido: /usr/local/share/out"},
        {"/etc/../etc/tramelo", "Destino protegido, no permitido: /etc/tramelo"},
    };
    for (const auto& c : cases) {
        // A plan built without throwing fails the row; the catch compares the exact message text.
        try {
            build_plan(r, {.base_dir = c.base});
            ADD_FAILURE() << c.base << " must be refused";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// What an organisation made is never organised again: neither its output folder nor anything inside it,
// under either name the output folder has had.
TEST_F(PlanTest, AnOutputFolderIsNotOrganisedAgain) {
    // Each refused case pairs an analysed folder with the exact message. The folder is the output
    // folder itself or lies under it, under either "Tramelo - Organizado" or "Quenzo -
    // Organizado", and the message points to the folder above it, "/datos".
    struct Case {
        fs::path analysed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/datos/Tramelo - Organizado",
         "no se organiza «/datos/Tramelo - Organizado»: es la carpeta donde Tramelo deja lo que organiza; "
         "organiza la carpeta que la contiene, «/datos»"},
        {"/datos/Tramelo - Organizado/Contrato",
         "no se organiza «/datos/Tramelo - Organizado/Contrato»: está dentro de la carpeta donde Tramelo deja lo "
         "que organiza; organiza la carpeta que la contiene, «/datos»"},
        {"/datos/Quenzo - Organizado/Únicos",
         "no se organiza «/datos/Quenzo - Organizado/Únicos»: está dentro de la carpeta donde Tramelo deja lo "
         "que organiza; organiza la carpeta que la contiene, «/datos»"},
    };
    for (const auto& c : cases) {
        const AnalysisResult r{c.analysed, {}, {doc("a.txt")}};
        try {
            build_plan(r);
            ADD_FAILURE() << c.analysed << " must be refused";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A folder whose name only starts like one is organised as any other.
    const AnalysisResult other{"/datos/Tramelo - Organizado viejo", {}, {doc("a.txt")}};
    // The suffix " viejo" gives a different folder name, so the check compares whole path
    // components rather than string prefixes.
    EXPECT_EQ(build_plan(other).moves.size(), 1u);
}

// Final first: the final at the top of its group's folder, the earlier versions and the identical copies in
// their sub-folders, under the names the flat layout gives them. A group whose final does not arrive in its
// folder, and the documents without a group, keep the flat layout. A plan read back from a saved analysis
// has no texts' hashes, only the clone marks: it lays the group out the same.
TEST_F(PlanTest, FinalFirstPlacesEachMemberWhereItsGroupHasAFinal) {
    // Which decision, if any, is recorded for the final before planning: none, leave it where it
    // is, or take it out of its group.
    enum class Decide { nothing, leave_out_final, take_out_final };
    // Expected destination relative to out, and the MovePlace mark the move must carry.
    struct Place {
        std::string dest;  // below the output folder
        MovePlace place;
    };
    struct Case {
        const char* why;
        OrganizeLayout layout;
        bool has_final;
        Decide decide;
        std::vector<Place> expected;  // in the group's order, then the loose document
    };
    // Sub-folder prefixes inside the group "Informe" under the final-first layout.
    const std::string anteriores = "Informe/Versiones anteriores/";
    const std::string copias = "Informe/Copias idénticas/";
    // The singleton is never placed, whatever the layout, and always lands in "Únicos".
    const Place loose{"Únicos/suelto.txt", MovePlace::unplaced};
    const std::vector<Case> cases = {
        {"final first",
         OrganizeLayout::final_first,
         true,
         Decide::nothing,
         {{anteriores + "Informe v1 (guardado 2026-03-01).txt", MovePlace::earlier},
          {copias + "Informe v1 copia (clon).txt", MovePlace::identical_copy},
          {copias + "Informe final.txt", MovePlace::identical_copy},
          {"Informe/Informe v2 (clon, guardado 2026-03-02).txt", MovePlace::final_version},
          loose}},
        {"flat, final or not",
         OrganizeLayout::flat,
         true,
         Decide::nothing,
         {{"Informe/Informe v1 (guardado 2026-03-01).txt", MovePlace::unplaced},
          {"Informe/Informe v1 copia (clon).txt", MovePlace::unplaced},
          {"Informe/Informe final.txt", MovePlace::unplaced},
          {"Informe/Informe v2 (clon, guardado 2026-03-02).txt", MovePlace::unplaced},
          loose}},
        {"no final proposed",
         OrganizeLayout::final_first,
         false,
         Decide::nothing,
         {{"Informe/Informe v1 (guardado 2026-03-01).txt", MovePlace::unplaced},
          {"Informe/Informe v1 copia (clon).txt", MovePlace::unplaced},
          {"Informe/Informe final.txt", MovePlace::unplaced},
          {"Informe/Informe v2 (clon, guardado 2026-03-02).txt", MovePlace::unplaced},
          loose}},
        {"the final left where it is",
         OrganizeLayout::final_first,
         true,
         Decide::leave_out_final,
         {{"Informe/Informe v1 (guardado 2026-03-01).txt", MovePlace::unplaced},
          {"Informe/Informe v1 copia (clon).txt", MovePlace::unplaced},
          {"Informe/Informe final.txt", MovePlace::unplaced},
          loose}},
        {"the final taken out of its group",
         OrganizeLayout::final_first,
         true,
         Decide::take_out_final,
         {{"Informe/Informe v1 (guardado 2026-03-01).txt", MovePlace::unplaced},
          {"Informe/Informe v1 copia (clon).txt", MovePlace::unplaced},
          {"Informe/Informe final.txt", MovePlace::unplaced},
          {"Únicos/Informe v2 (clon, guardado 2026-03-02).txt", MovePlace::unplaced},
          loose}},
    };
    // Every row runs twice, with and without text hashes, against the same expectations. The clone
    // marks alone must therefore place the copies, including the twin that the analysis took for
    // the final's original.
    for (const bool with_hashes : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (with_hashes ? "" : ", without the texts' hashes"));
            // Wiped so each row starts from freshly written files with none left from the row
            // before.
            fs::remove_all(folder);
            auto v1 = doc("Informe v1.txt", "uno");
            v1->saved_at = LocalDateTime{2026, 3, 1};
            auto v1_copy = doc("Informe v1 copia.txt", "uno");
            v1_copy->clone_of = "Informe v1.txt";
            // The analysis took the final's identical twin for the original, and the final for its clone.
            auto twin = doc("Informe final.txt", "dos");
            auto v2 = doc("Informe v2.txt", "dos");
            v2->saved_at = LocalDateTime{2026, 3, 2};
            v2->clone_of = "Informe final.txt";
            if (with_hashes) {
                // Equal hashes pair v1 with its copy and the twin with v2; the pairs differ, so v1
                // lands among earlier versions and its copy among identical copies.
                v1->text_hash = v1_copy->text_hash = "h1";
                twin->text_hash = v2->text_hash = "h2";
            }
            Group group{"Informe", {v1, v1_copy, twin, v2}};
            // Without a final the whole group keeps the flat layout, and every move is unplaced.
            if (c.has_final) {
                group.final = v2;
            }
            const AnalysisResult r{folder, {group}, {doc("suelto.txt")}};
            Decisions decisions;
            // leave_out drops the final from the plan, and take_out sends it to "Únicos". Either
            // way the final does not arrive in the group's folder, so the rest of the group falls
            // back to the flat layout.
            if (c.decide == Decide::leave_out_final) {
                decisions.leave_out(r, v2->path);
            } else if (c.decide == Decide::take_out_final) {
                decisions.take_out(r, v2->path);
            }
            const OrganizePlan plan = build_plan(r, {.layout = c.layout}, decisions);
            EXPECT_EQ(plan.layout, c.layout);
            std::vector<std::string> dests;
            std::vector<MovePlace> places;
            for (const Move& m : plan.moves) {
                dests.push_back(m.dest.lexically_relative(out).string());
                places.push_back(m.place);
                // The first component of the relative destination must equal group_label, both for
                // files in sub-folders and for a final taken out to "Únicos".
                EXPECT_EQ(m.group_label, *m.dest.lexically_relative(out).begin()) << "the group is its folder";
            }
            std::vector<std::string> expected_dests;
            std::vector<MovePlace> expected_places;
            for (const Place& p : c.expected) {
                expected_dests.push_back(p.dest);
                expected_places.push_back(p.place);
            }
            EXPECT_EQ(dests, expected_dests);
            EXPECT_EQ(places, expected_places);
        }
    }
}

// A document at the top of a group folder laid out final first never takes a sub-folder's name, however its
// letters are cased or its accents stored; a file already there under that name moves the sub-folder aside.
TEST_F(PlanTest, FinalFirstSubFolderNamesCannotBeTaken) {
    struct Case {
        const char* final_name;
        bool file_in_the_way;  // a file "Versiones anteriores" already in the group's folder
        const char* final_dest;
        const char* earlier_dest;
    };
    const std::vector<Case> cases = {
        {"Versiones anteriores", false, "Versiones anteriores (2)", "Versiones anteriores/viejo.txt"},
        {"COPIAS IDÉNTICAS", false, "COPIAS IDÉNTICAS (2)", "Versiones anteriores/viejo.txt"},
        {"Copias ide\xcc\x81nticas", false, "Copias ide\xcc\x81nticas (2)", "Versiones anteriores/viejo.txt"},
        {"Versiones anteriores.txt", false, "Versiones anteriores.txt", "Versiones anteriores/viejo.txt"},
        {"nuevo.txt", true, "nuevo.txt", "Versiones anteriores (2)/viejo.txt"},
        {"Versiones anteriores", true, "Versiones anteriores (3)", "Versiones anteriores (2)/viejo.txt"},
    };
    // A top-level name is checked against the sub-folder names ignoring letter case and accent
    // encoding, so "COPIAS IDÉNTICAS" and the decomposed spelling both clash and get " (2)".
    // "Versiones anteriores.txt" differs by its extension and keeps its name. A user's file called
    // "Versiones anteriores" pushes that sub-folder to "(2)", and a final of the same name then
    // gets "(3)".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final_name + std::string(c.file_in_the_way ? ", a file in the way" : ""));
        fs::remove_all(folder);
        auto final = doc(c.final_name, "final");
        auto earlier = doc("viejo.txt", "viejo");
        if (c.file_in_the_way) {
            td.write("docs/Tramelo - Organizado/G/Versiones anteriores", "del usuario");
        }
        // The final is the group's first member, so its move comes first and the earlier
        // document's second.
        const AnalysisResult r{folder, {Group{"G", {final, earlier}, {}, final}}};
        const OrganizePlan plan = build_plan(r, {.layout = OrganizeLayout::final_first});
        ASSERT_EQ(plan.count(), 2u);
        EXPECT_EQ(plan.moves[0].dest, out / "G" / c.final_dest);
        EXPECT_EQ(plan.moves[1].dest, out / "G" / c.earlier_dest);
    }
}

// unique_destination returns a free path unchanged; otherwise it inserts " (n)" before the last
// extension, from 2 upward past taken names. "b.txt" skips the existing "b (2).txt" to reach "b
// (3).txt". A "(2)" already in the name is not treated as a counter, so "c (2).txt" becomes "c (2)
// (2).txt". A directory also counts as taken.
TEST(UniqueDestinationTest, FirstFreeNumberedName) {
    TempDir td;
    td.write("a.txt", "1");
    td.write("b.txt", "1");
    td.write("b (2).txt", "2");
    td.write("notas", "1");
    td.write("c (2).txt", "1");
    fs::create_directory(td / "carpeta.d");
    // The link's target does not exist; the "roto.txt" row shows the dangling link itself still
    // counts as a taken name.
    ASSERT_EQ(::symlink("no-existe", (td / "roto.txt").c_str()), 0);
    struct Case {
        const char* name;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"libre.txt", "libre.txt"},   {"a.txt", "a (2).txt"},         {"b.txt", "b (3).txt"},
        {"notas", "notas (2)"},       {"c (2).txt", "c (2) (2).txt"}, {"carpeta.d", "carpeta (2).d"},
        {"roto.txt", "roto (2).txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::unique_destination(td / c.name), td / c.result) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
