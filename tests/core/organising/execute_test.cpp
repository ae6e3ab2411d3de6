// Carrying plans out on real temporary trees: outcomes, safety against replacing files, pruning, report.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/names.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report.hpp"
#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::hash_tree;
using ::testing::HasSubstr;
using testing::names_in;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

void set_times(const fs::path& p, long sec, long nsec) {
    const struct timespec times[2] = {{sec - 1000, nsec + 1}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class ExecuteTest : public ::testing::Test {
protected:
    TempDir td;
    fs::path folder = td / "docs";
    fs::path out = folder / "Tramelo - Organizado";
    std::map<std::string, std::string> before;

    void SetUp() override { fs::create_directories(folder); }

    // Every byte of every document present at the snapshot must still exist somewhere in the tree: at its
    // source or at its destination.
    void TearDown() override {
        detail::execute_hooks() = {};
        if (before.empty()) {
            return;
        }
        std::set<std::string> now;
        for (const auto& [rel, hash] : hash_tree(td.path())) {
            now.insert(hash);
        }
        for (const auto& [rel, hash] : before) {
            EXPECT_TRUE(now.count(hash)) << "the content of " << rel << " was lost or changed";
        }
    }
    void snapshot() { before = hash_tree(td.path()); }
    // An empty documents folder again, for the next case of a table.
    void start_over() {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    // As the analysis leaves it: with the identity of the entry it read.
    DocumentPtr doc(const std::string& rel, const std::string& content) {
        auto d = std::make_shared<Document>(Document{td.write(fs::path("docs") / rel, content), "texto"});
        struct stat st {};
        EXPECT_EQ(::lstat(d->path.c_str(), &st), 0);
        d->file_id = FileId{st.st_dev, st.st_ino};
        return d;
    }
    DocumentPtr unreadable(const std::string& rel, const std::string& content) {
        auto d = doc(rel, content);
        d->text.clear();
        d->error = "documento vacío o sin texto extraíble";
        return d;
    }
};

TEST_F(ExecuteTest, CopyKeepsSourcesContentModeAndTimes) {
    auto a = doc("Acta.txt", "acta uno");
    auto b = doc("sub/Acta.txt", "acta dos");
    auto s = doc("suelto.md", "suelto");
    auto u = unreadable("roto.pdf", "%PDF-roto");
    ASSERT_EQ(::chmod(s->path.c_str(), 0640), 0);
    snapshot();
    // After the snapshot, whose reading may move the access time.
    set_times(s->path, 1700000000, 123456789);
    AnalysisResult r{folder, {Group{"Acta", {a, b}}}, {s}, {u}};
    const OrganizePlan plan = build_plan(r, {.mode = TransferMode::copy});
    const OrganizeResult res = execute_plan(plan, {.prune_under = folder});

    EXPECT_TRUE(res.failed.empty());
    EXPECT_TRUE(res.skipped.empty());
    EXPECT_TRUE(res.pruned_dirs.empty()) << "copy mode never prunes";
    ASSERT_EQ(res.done.size(), 4u);
    EXPECT_EQ(res.done[0].dest, out / "Acta" / "Acta.txt");
    EXPECT_EQ(res.done[1].dest, out / "Acta" / "Acta (2).txt") << "same planned path, different bytes";
    // Checked before anything reads the copy, since reading may move its access time.
    const struct stat dst = stat_of(res.done[2].dest);
    EXPECT_EQ(dst.st_mode & 07777, 0640u);
    EXPECT_EQ(dst.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(dst.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(dst.st_atim.tv_sec, 1700000000 - 1000);
    EXPECT_EQ(dst.st_atim.tv_nsec, 123456789 + 1);
    EXPECT_EQ(read_file(res.done[1].dest), "acta dos");
    for (const auto& m : res.done) {
        EXPECT_TRUE(fs::exists(m.source));
        EXPECT_EQ(read_file(m.source), read_file(m.dest));
    }
    EXPECT_EQ(res.report_path, out / "tramelo-reporte.json");
}

// A move removes only the folders it emptied: never one that was empty before, one it did not touch, one
// in the output folder, or anything inside a hidden folder (a repository's objects, say).
TEST_F(ExecuteTest, MoveRemovesOnlyTheFoldersItEmptied) {
    auto a = doc("sub/deeper/a.txt", "a");
    td.write("docs/sub/sigue.txt", "no se mueve");
    auto b = doc("otra/b.txt", "b");
    auto c = doc("solo/c.txt", "c");
    auto d = doc(".oculta/d.txt", "d");
    auto e = doc("p/q/r/e.txt", "e");
    fs::create_directories(folder / "vacía-antes");
    fs::create_directories(folder / "Facturas 2027");
    fs::create_directories(folder / ".git" / "refs" / "heads");
    fs::create_directories(folder / "Quenzo - Organizado" / "anidada");
    fs::create_directories(out / "vacía-dentro" / "más");
    snapshot();
    // The write hook takes b away after its group folder was created: that move fails, and its folder,
    // emptied by someone else, stays.
    detail::execute_hooks().before_write = [&](const fs::path& p) {
        if (p.parent_path().filename() == "Fallará") {
            fs::rename(b->path, td / "apartado.txt");
        }
    };
    AnalysisResult r{folder, {Group{"Letras", {a, c, d, e}}, Group{"Fallará", {b}}}};
    const OrganizeResult res =
        execute_plan(build_plan(r, {.mode = TransferMode::move}), {.prune_under = folder});

    ASSERT_EQ(res.done.size(), 4u);
    ASSERT_EQ(res.failed.size(), 1u);
    // Deepest first; a parent goes once the folders in it have gone; equal depths in name order.
    const std::vector<fs::path> expected = {
        folder / "p" / "q" / "r", folder / "p" / "q", folder / "sub" / "deeper", folder / "p",
        folder / "solo",
    };
    EXPECT_EQ(res.pruned_dirs, expected);
    for (const char* kept : {"sub", "otra", "vacía-antes", "Facturas 2027", ".git/refs/heads", ".oculta",
                             "Quenzo - Organizado/anidada", "Tramelo - Organizado/vacía-dentro/más",
                             "Tramelo - Organizado/Fallará"}) {
        EXPECT_TRUE(fs::is_directory(folder / kept)) << kept;
    }
}

TEST_F(ExecuteTest, PruningKeepsTheRootTheOutputAndWhatLinksPointAt) {
    fs::create_directories(out / "Grupo");
    fs::create_directories(folder / "vacía");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder);
    // The output folder named relatively while the moved paths are absolute.
    const auto removed =
        detail::prune_emptied_dirs(folder, "Tramelo - Organizado",
                                   {folder / "vacía" / "x.txt", out / "Grupo" / "y.txt", folder / "z.txt"});
    fs::current_path(cwd);
    EXPECT_EQ(removed, std::vector<fs::path>{folder / "vacía"});
    EXPECT_TRUE(fs::is_directory(out / "Grupo"));
    EXPECT_TRUE(fs::is_directory(folder)) << "the analysed folder itself stays";
    EXPECT_TRUE(
        detail::prune_emptied_dirs(td / "no-existe", out, {td / "no-existe" / "a" / "b.txt"}).empty());

    // A link to an empty folder outside is neither followed nor removed.
    fs::create_directories(td / "fuera" / "vacía");
    ASSERT_EQ(::symlink((td / "fuera").c_str(), (folder / "enlace").c_str()), 0);
    EXPECT_TRUE(detail::prune_emptied_dirs(folder, out, {folder / "enlace" / "vacía" / "x.txt"}).empty());
    EXPECT_TRUE(fs::is_directory(td / "fuera" / "vacía"));
}

// A deep tree is pruned by walking up from what moved, not by listing every folder.
TEST_F(ExecuteTest, PruningADeepTreeIsQuick) {
    fs::path deep = folder;
    for (int i = 0; i < 1000; ++i) {
        deep /= "d";
    }
    std::error_code ec;
    fs::create_directories(deep, ec);
    if (ec) {
        GTEST_SKIP() << "this file system cannot hold 1000 nested folders: " << ec.message();
    }
    const auto removed = detail::prune_emptied_dirs(folder, out, {deep / "x.txt"});
    EXPECT_EQ(removed.size(), 1000u);
    EXPECT_FALSE(fs::exists(folder / "d"));
}

TEST_F(ExecuteTest, CopyModeIgnoresThePruningFolder) {
    auto a = doc("a.txt", "a");
    fs::create_directories(folder / "vacía");
    snapshot();
    const OrganizeResult res =
        execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::copy}),
                     {.write_report = false, .prune_under = folder});
    EXPECT_TRUE(res.pruned_dirs.empty());
    EXPECT_TRUE(fs::is_directory(folder / "vacía"));
    EXPECT_FALSE(res.report_path.has_value());
    EXPECT_FALSE(fs::exists(out / "tramelo-reporte.json"));
}

TEST_F(ExecuteTest, FailuresAreRecordedPerMoveAndOthersGoOn) {
    auto gone = doc("se-va.txt", "x");
    auto ok = doc("bien.txt", "bien");
    auto blocked = doc("bloqueado.txt", "bloqueado");
    auto outside = doc("fuera.txt", "fuera");
    td.write("docs/Tramelo - Organizado/Tapón", "un archivo donde iría una carpeta");
    fs::remove(gone->path);
    snapshot();
    OrganizePlan plan{out, {}, TransferMode::move};
    plan.moves = {
        {gone->path, out / "G" / "se-va.txt", "G"},
        {outside->path, td / "otra" / "fuera.txt", "G"},
        {outside->path, out / ".." / "fuera.txt", "G"},
        {outside->path, out, "G"},
        {blocked->path, out / "Tapón" / "bloqueado.txt", "Tapón"},
        {ok->path, out / "G" / "bien.txt", "G"},
    };
    const OrganizeResult res = execute_plan(plan);
    ASSERT_EQ(res.done.size(), 1u);
    EXPECT_EQ(res.done[0].dest, out / "G" / "bien.txt");
    ASSERT_EQ(res.failed.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(res.failed[i].first, plan.moves[i]) << "the planned move, unchanged";
    }
    EXPECT_EQ(res.failed[0].second, "desapareció el origen: " + gone->path.string());
    EXPECT_EQ(res.failed[1].second,
              "destino fuera del área permitida: " + (td / "otra" / "fuera.txt").string());
    EXPECT_EQ(res.failed[2].second,
              "destino fuera del área permitida: " + (out / ".." / "fuera.txt").string());
    EXPECT_EQ(res.failed[3].second, "destino fuera del área permitida: " + out.string());
    EXPECT_THAT(res.failed[4].second,
                StartsWith("no se pudo crear la carpeta " + (out / "Tapón").string() + ": "));
    EXPECT_EQ(read_file(outside->path), "fuera");
    EXPECT_EQ(read_file(blocked->path), "bloqueado");
    EXPECT_FALSE(fs::exists(td / "otra"));
}

TEST_F(ExecuteTest, RefusedBaseFolderTouchesNothing) {
    auto a = doc("a.txt", "a");
    snapshot();
    struct Case {
        fs::path base;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/", "No se puede organizar en la raíz del sistema de archivos."},
        {"/usr/local/share/out", "Destino protegido, no permitido: /usr/local/share/out"},
    };
    for (const auto& c : cases) {
        OrganizePlan plan{c.base, {{a->path, c.base / "G" / "a.txt", "G"}}, TransferMode::move};
        try {
            execute_plan(plan, {.prune_under = folder});
            ADD_FAILURE() << c.base << " must be refused";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(read_file(a->path), "a");
    }
    EXPECT_EQ(hash_tree(td.path()), before);
}

// An output folder that is a symbolic link, to a folder elsewhere or to nothing yet, would carry every
// document wherever it leads: the organisation is refused, whether the link was there when planning or
// appeared before executing, and nothing is written anywhere.
TEST_F(ExecuteTest, AnOutputFolderThatIsALinkIsRefused) {
    auto a = doc("a.txt", "a");
    const fs::path elsewhere = td / "otra";
    const std::string says = "La carpeta de salida " + out.string() + " es un enlace simbólico";
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(mode == TransferMode::copy ? "copy" : "move") + (dangling ? ", dangling" : ""));
            const AnalysisResult result{folder, {}, {a}};
            const OrganizePlan plan = build_plan(result, {.mode = mode});
            if (!dangling) {
                fs::create_directories(elsewhere);
            }
            fs::create_directory_symlink(elsewhere, out);
            snapshot();
            try {
                (void)build_plan(result, {.mode = mode});
                ADD_FAILURE() << "planned into the link";
            } catch (const InvalidValueError& e) {
                EXPECT_THAT(e.what(), StartsWith(says));
            }
            try {
                (void)execute_plan(plan, execute_options_for(result));
                ADD_FAILURE() << "organised through the link";
            } catch (const InvalidValueError& e) {
                EXPECT_THAT(e.what(), StartsWith(says));
            }
            EXPECT_EQ(hash_tree(td.path()), before);
            EXPECT_EQ(fs::exists(elsewhere), !dangling) << "nothing made behind the link";
            EXPECT_TRUE(dangling || fs::is_empty(elsewhere));
            fs::remove(out);
            fs::remove_all(elsewhere);
        }
    }
}

// A group folder inside the output folder that is a link, to a folder elsewhere or to another folder of
// the output: that group's documents fail with the reason and stay where they are; nothing is written
// through the link, and the other groups are organised.
TEST_F(ExecuteTest, AGroupFolderThatIsALinkFailsItsDocuments) {
    struct Case {
        const char* name;
        TransferMode mode;
        fs::path target;
    };
    const Case cases[] = {
        {"elsewhere, copy", TransferMode::copy, td / "otra"},
        {"elsewhere, move", TransferMode::move, td / "otra"},
        {"another group, copy", TransferMode::copy, out / "Otro grupo"},
        {"another group, move", TransferMode::move, out / "Otro grupo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        auto a = doc("a.txt", "acta");
        auto b = doc("b.txt", "otra acta");
        auto s = doc("c.txt", "suelto");
        fs::create_directories(out);
        fs::create_directories(c.target);
        // A file there that is identical to one document: not even taken as "already organised".
        td.write(c.target.lexically_relative(td.path()) / "b.txt", "otra acta");
        fs::create_directory_symlink(c.target, out / "Actas");
        snapshot();
        const AnalysisResult result{folder, {Group{"Actas", {a, b}}}, {s}};
        const OrganizeResult res = execute_plan(build_plan(result, {.mode = c.mode}), execute_options_for(result));
        ASSERT_EQ(res.failed.size(), 2u);
        for (const auto& [move, why] : res.failed) {
            EXPECT_EQ(why, "la carpeta " + (out / "Actas").string() +
                               " es un enlace simbólico; no se escribe nada a través de ella");
            EXPECT_TRUE(fs::exists(move.source)) << "stays where it was";
        }
        EXPECT_TRUE(res.skipped.empty());
        ASSERT_EQ(res.done.size(), 1u);
        EXPECT_EQ(res.done[0].dest, out / "Únicos" / "c.txt");
        EXPECT_EQ(names_in(c.target), std::vector<std::string>{"b.txt"}) << "nothing written behind the link";
        before.clear();
        fs::remove_all(out);
        fs::remove_all(td / "otra");
    }
}

TEST_F(ExecuteTest, SharedPlannedPathIsSettledInPlanOrder) {
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        SCOPED_TRACE(mode == TransferMode::copy ? "copy" : "move");
        TempDir local;
        const fs::path base = local / "salida";
        auto make = [&](const std::string& rel, const std::string& content) {
            return std::make_shared<Document>(Document{local.write(rel, content)});
        };
        // Unreadable twins from two sub-folders, plus two different files that share a name.
        AnalysisResult r{local.path()};
        r.unreadable = {make("x/roto.pdf", "igual"), make("y/roto.pdf", "igual"), make("x/nota.txt", "uno"),
                        make("y/nota.txt", "dos")};
        const auto start = hash_tree(local.path());
        const OrganizePlan plan = build_plan(r, {.base_dir = base, .mode = mode});
        ASSERT_EQ(plan.moves[0].dest, plan.moves[1].dest);
        const OrganizeResult res = execute_plan(plan, {.write_report = false, .prune_under = local.path()});
        // The twin placed by this very run is not "already organised": it arrives under the next free name.
        ASSERT_EQ(res.done.size(), 4u);
        EXPECT_TRUE(res.skipped.empty());
        EXPECT_EQ(res.done[1],
                  (Move{local / "y/roto.pdf", base / "No legibles" / "roto (2).pdf", "No legibles"}));
        EXPECT_EQ(res.done[3].dest, base / "No legibles" / "nota (2).txt");
        EXPECT_EQ(read_file(res.done[3].dest), "dos");
        std::set<std::string> now;
        for (const auto& [rel, hash] : hash_tree(local.path())) {
            now.insert(hash);
        }
        for (const auto& [rel, hash] : start) {
            EXPECT_TRUE(now.count(hash)) << rel;
        }
    }
}

TEST_F(ExecuteTest, AlreadyNumberedPlannedPathGetsASecondNumber) {
    td.write("docs/Tramelo - Organizado/G/x.txt", "ocupado");
    auto one = doc("a/x.txt", "uno");
    auto two = doc("b/x.txt", "dos");
    snapshot();
    const OrganizePlan plan =
        build_plan(AnalysisResult{folder, {Group{"G", {one, two}}}}, {.mode = TransferMode::copy});
    ASSERT_EQ(plan.moves[1].dest, out / "G" / "x (2).txt");
    const OrganizeResult res = execute_plan(plan, {.write_report = false});
    ASSERT_EQ(res.done.size(), 2u);
    EXPECT_EQ(res.done[0].dest, out / "G" / "x (2).txt");
    EXPECT_EQ(res.done[1].dest, out / "G" / "x (2) (2).txt");
}

TEST_F(ExecuteTest, IdenticalInDestinationCandidates) {
    const std::string big(600 * 1024, 'z');
    std::string big_changed = big;
    big_changed.back() = 'y';
    const fs::path src = td.write("fuente.txt", "contenido");
    const fs::path big_src = td.write("grande.bin", big);
    const fs::path d = td / "dest";
    td.write("dest/a.txt", "otro");
    td.write("dest/a (3).txt", "contenido");  // behind a missing (2): never looked at
    fs::create_directories(d / "b.txt");      // a folder of the right name is passed over
    td.write("dest/b (2).txt", "contenido");
    td.write("dest/c.txt", "contenidO");  // same size, different bytes
    td.write("dest/g.bin", big_changed);
    td.write("dest/h (2).bin", big);
    struct Case {
        const char* dest;
        fs::path source;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"a.txt", src, std::nullopt},        {"a (2).txt", src, std::nullopt},
        {"b.txt", src, d / "b (2).txt"},     {"b (7).txt", src, d / "b (2).txt"},
        {"c.txt", src, std::nullopt},        {"g.bin", big_src, std::nullopt},
        {"h.bin", big_src, d / "h (2).bin"}, {"no-existe/a.txt", src, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::identical_in_destination(d / c.dest, c.source), c.found) << c.dest;
    }
}

TEST_F(ExecuteTest, ReorganisingInCopyModeSkipsEverything) {
    auto a = doc("a.txt", "a");
    auto b = doc("b.txt", "b");
    AnalysisResult r{folder, {Group{"G", {a, b}}}};
    snapshot();
    const OrganizeResult first =
        execute_plan(build_plan(r, {.mode = TransferMode::copy}), {.prune_under = folder});
    ASSERT_EQ(first.done.size(), 2u);
    const auto after_first = hash_tree(td.path());

    const OrganizePlan again = build_plan(r, {.mode = TransferMode::copy});
    EXPECT_EQ(again.moves[0].dest, out / "G" / "a (2).txt") << "the first copies occupy the plain names";
    const OrganizeResult second = execute_plan(again, {.prune_under = folder});
    EXPECT_TRUE(second.done.empty());
    EXPECT_TRUE(second.failed.empty());
    ASSERT_EQ(second.skipped.size(), 2u);
    EXPECT_EQ(second.skipped[0], (Move{a->path, out / "G" / "a.txt", "G"}));
    EXPECT_EQ(second.skipped[1], (Move{b->path, out / "G" / "b.txt", "G"}));
    auto now = hash_tree(td.path());
    auto then = after_first;
    auto not_a_report = [](const auto& entry) {
        return entry.first.starts_with("docs/Tramelo - Organizado/tramelo-reporte");
    };
    std::erase_if(now, not_a_report);
    std::erase_if(then, not_a_report);
    EXPECT_EQ(now, then) << "nothing new was written";
    const auto report = nlohmann::json::parse(read_file(out / "tramelo-reporte.json"));
    EXPECT_EQ(report["omitidas_ya_organizadas"], 2);
    EXPECT_EQ(report["operaciones_ok"], 0) << "the newest report has the newest name";
    // The first run's report is kept, under a name dated by when it was written.
    std::vector<std::string> kept;
    for (const std::string& name : names_in(out)) {
        if (name != "tramelo-reporte.json" && name.starts_with("tramelo-reporte-")) {
            kept.push_back(name);
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(kept[0], std::regex(R"(tramelo-reporte-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.json)")))
        << kept[0];
    EXPECT_EQ(nlohmann::json::parse(read_file(out / kept[0]))["operaciones_ok"], 2);

    // Moving after copying: the copies are still identical, so every source stays.
    const OrganizeResult moved =
        execute_plan(build_plan(r, {.mode = TransferMode::move}), {.prune_under = folder});
    EXPECT_EQ(moved.skipped.size(), 2u);
    EXPECT_TRUE(fs::exists(a->path));
    EXPECT_TRUE(fs::exists(b->path));
}

// Three identical documents of the same name from three folders all arrive; only a file that was in the
// destination before the run makes a document count as already organised.
TEST_F(ExecuteTest, IdenticalDocumentsOfOneNameAllArrive) {
    auto a = doc("a/informe.txt", "igual");
    auto b = doc("b/informe.txt", "igual");
    auto c = doc("c/informe.txt", "igual");
    snapshot();
    const OrganizePlan plan =
        build_plan(AnalysisResult{folder, {Group{"Informe", {a, b, c}}}}, {.mode = TransferMode::move});
    const OrganizeResult res = execute_plan(plan, {.write_report = false, .prune_under = folder});
    EXPECT_EQ(res.done.size(), 3u);
    EXPECT_TRUE(res.skipped.empty());
    EXPECT_EQ(names_in(out / "Informe"),
              (std::vector<std::string>{"informe (2).txt", "informe (3).txt", "informe.txt"}));
    for (const auto& d : {a, b, c}) {
        EXPECT_FALSE(fs::exists(d->path)) << "nothing is left behind";
    }
}

// A copy is written under a hidden name of its own and named only when complete: an interrupted run leaves
// no half document under a real name, and the next run clears what it left.
TEST_F(ExecuteTest, CopiesAppearWholeAndLeftoversOfAnInterruptedRunGo) {
    auto a = doc("a.txt", std::string(300 * 1024, 'a'));
    // What a killed run leaves: a part beside where its copy was going, and a user's file of a similar name.
    td.write("docs/Tramelo - Organizado/Únicos/.tramelo-0123456789abcdef.parte", "medio documento");
    td.write("docs/Tramelo - Organizado/Únicos/.tramelo-notas.txt", "del usuario");
    snapshot();
    std::vector<std::string> seen_at_write;
    detail::execute_hooks().before_write = [&](const fs::path& p) {
        seen_at_write = names_in(p.parent_path());
    };
    const OrganizeResult res = execute_plan(
        build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::copy}), {.write_report = false});
    ASSERT_EQ(res.done.size(), 1u);
    EXPECT_EQ(seen_at_write, std::vector<std::string>{".tramelo-notas.txt"}) << "the leftover went first";
    EXPECT_EQ(names_in(out / "Únicos"), (std::vector<std::string>{".tramelo-notas.txt", "a.txt"}))
        << "no part is left once the copy has its name";
    EXPECT_EQ(read_file(out / "Únicos" / "a.txt"), std::string(300 * 1024, 'a'));
    // The hidden leftover held no document of the user's: nothing the snapshot saw is lost.
    before.erase("docs/Tramelo - Organizado/Únicos/.tramelo-0123456789abcdef.parte");
}

// A move across file systems retires its source only if it is still the file that was copied: a version
// saved by an editor in between, in place or as a new file, stays, and the copy of the old one goes.
TEST_F(ExecuteTest, ACrossDeviceMoveKeepsASourceChangedWhileMoving) {
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> edit;
    };
    const Case cases[] = {
        {"saved in place, longer", [](const fs::path& p) { std::ofstream(p, std::ios::app) << " y más"; }},
        {"saved as a new file under the name",
         [](const fs::path& p) {
             const fs::path fresh = p.string() + ".nuevo";
             std::ofstream(fresh) << "versión nueva";
             fs::rename(fresh, p);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto a = doc("editado" + std::to_string(n++) + ".txt", "versión vieja");
        auto& hooks = detail::execute_hooks();
        hooks = {};
        hooks.cross_device = true;
        hooks.before_source_removal = c.edit;
        const OrganizeResult res =
            execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move}),
                         {.write_report = false});
        hooks = {};
        EXPECT_TRUE(res.done.empty());
        ASSERT_EQ(res.failed.size(), 1u);
        EXPECT_EQ(res.failed[0].second,
                  "el documento cambió mientras se movía; se deja donde estaba: " + a->path.string());
        EXPECT_NE(read_file(a->path), "versión vieja") << "the newer version is where the user keeps it";
        EXPECT_FALSE(fs::exists(res.failed[0].first.dest));
        for (const auto& name : names_in(folder)) {
            EXPECT_FALSE(name.ends_with(".saliendo")) << name;
        }
    }
    // Unchanged, the same move goes through.
    auto b = doc("quieto.txt", "igual");
    detail::execute_hooks().cross_device = true;
    const OrganizeResult moved = execute_plan(
        build_plan(AnalysisResult{folder, {}, {b}}, {.mode = TransferMode::move}), {.write_report = false});
    detail::execute_hooks() = {};
    ASSERT_EQ(moved.done.size(), 1u);
    EXPECT_FALSE(fs::exists(b->path));
    EXPECT_EQ(read_file(moved.done[0].dest), "igual");
}

// Two organisations of one output folder never run at once: the second waits, then says why it stops, and
// touches nothing.
TEST_F(ExecuteTest, ASecondOrganisationOfTheSameFolderWaitsThenStops) {
    auto a = doc("a.txt", "a");
    fs::create_directories(out);
    files::Fd held(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    snapshot();
    const auto tree = hash_tree(td.path());
    detail::execute_hooks().lock_wait_ms = 0;
    try {
        execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move}));
        ADD_FAILURE() << "the folder is being organised by another run";
    } catch (const FileSystemError& e) {
        EXPECT_STREQ(e.what(),
                     "Otra operación está en curso en esta carpeta; inténtalo de nuevo cuando termine.");
    }
    EXPECT_EQ(hash_tree(td.path()), tree);
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    EXPECT_EQ(
        execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move})).done.size(),
        1u)
        << "once the other run is over, the folder can be organised";
}

TEST_F(ExecuteTest, ReorganisingAfterAMoveReportsVanishedSources) {
    auto a = doc("sub/a.txt", "a");
    auto b = doc("b.txt", "b");
    snapshot();
    const OrganizePlan plan = build_plan(AnalysisResult{folder, {}, {a, b}}, {.mode = TransferMode::move});
    const OrganizeResult first = execute_plan(plan, {.prune_under = folder});
    ASSERT_EQ(first.done.size(), 2u);
    EXPECT_EQ(first.pruned_dirs, std::vector<fs::path>{folder / "sub"});
    fs::create_directories(folder / "nueva-vacía");

    const OrganizeResult second = execute_plan(plan, {.prune_under = folder});
    EXPECT_TRUE(second.done.empty());
    ASSERT_EQ(second.failed.size(), 2u);
    EXPECT_EQ(second.failed[0].second, "desapareció el origen: " + a->path.string());
    EXPECT_EQ(second.failed[1].second, "desapareció el origen: " + b->path.string());
    EXPECT_TRUE(second.pruned_dirs.empty()) << "a run that moved nothing emptied nothing";
    EXPECT_TRUE(fs::is_directory(folder / "nueva-vacía"));
    EXPECT_EQ(read_file(out / "Únicos" / "a.txt"), "a");
}

// A folder deleted after the analysis is not brought back to hold the copies or the report.
TEST_F(ExecuteTest, VanishedFolderIsRefusedAndNotRecreated) {
    auto a = doc("a.txt", "uno");
    const OrganizePlan plan = build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::copy});
    fs::remove_all(folder);
    try {
        execute_plan(plan, {.prune_under = folder});
        ADD_FAILURE() << "a vanished folder must be refused";
    } catch (const MissingFileError& e) {
        EXPECT_EQ(std::string(e.what()), "La carpeta ya no existe: " + folder.string());
    }
    EXPECT_FALSE(fs::exists(folder));
}

// Asked to stop, a run finishes the file in hand, leaves the rest where they are and still writes its
// report; progress counts every file before it is handled.
TEST_F(ExecuteTest, StopLeavesTheRestInPlaceAndReportsWhatWasDone) {
    auto a = doc("a.txt", "uno");
    auto b = doc("b.txt", "dos");
    auto c = doc("c.txt", "tres");
    snapshot();
    std::stop_source source;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    ExecuteOptions options{.prune_under = folder};
    options.watch.stop = source.get_token();
    options.watch.progress = [&](std::size_t handled, std::size_t total) {
        seen.emplace_back(handled, total);
        if (handled == 1) {
            source.request_stop();
        }
    };
    const OrganizeResult res = execute_plan(
        build_plan(AnalysisResult{folder, {}, {a, b, c}}, {.mode = TransferMode::move}), options);
    EXPECT_TRUE(res.stopped);
    EXPECT_EQ(res.untried, 1u);
    EXPECT_EQ(res.mode, TransferMode::move);
    ASSERT_EQ(res.done.size(), 2u);
    EXPECT_TRUE(res.failed.empty());
    EXPECT_FALSE(fs::exists(a->path));
    EXPECT_FALSE(fs::exists(b->path));
    EXPECT_TRUE(fs::exists(c->path)) << "a file after the stop stays where it was";
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}}));
    ASSERT_TRUE(res.report_path.has_value());
    EXPECT_THAT(read_file(*res.report_path), HasSubstr("\"operaciones_ok\": 2"));

    // Without a stop, progress ends with every file handled.
    seen.clear();
    const OrganizeResult rest =
        execute_plan(build_plan(AnalysisResult{folder, {}, {c}}, {.mode = TransferMode::move}),
                     {.write_report = false,
                      .watch = {.progress = [&](std::size_t h, std::size_t t) { seen.emplace_back(h, t); }}});
    EXPECT_FALSE(rest.stopped);
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));
}

// A file that appears at the chosen name between the free-name search and the write is never replaced:
// that move fails and the newcomer keeps its bytes, whatever way the copy or move is carried out.
TEST_F(ExecuteTest, FileAppearingAfterTheSearchIsNeverReplaced) {
    struct Case {
        const char* why;
        TransferMode mode;
        bool rename_unsupported;
        bool cross_device;
    };
    const std::vector<Case> cases = {
        {"copy", TransferMode::copy, false, false},
        {"no-replace rename", TransferMode::move, false, false},
        {"hard-link fallback", TransferMode::move, true, false},
        {"across file systems", TransferMode::move, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto a = doc(testing::numbered("a", n++, ".txt"), "documento");
        snapshot();
        auto& hooks = detail::execute_hooks();
        hooks = {};
        hooks.rename_unsupported = c.rename_unsupported;
        hooks.cross_device = c.cross_device;
        fs::path intruder;
        hooks.before_write = [&](const fs::path& p) {
            intruder = p;
            td.write(fs::relative(p, td.path()), "intruso");
        };
        const OrganizeResult res = execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = c.mode}),
                                                {.write_report = false});
        hooks = {};
        EXPECT_TRUE(res.done.empty());
        ASSERT_EQ(res.failed.size(), 1u);
        EXPECT_EQ(res.failed[0].second,
                  "ya existe un archivo en el destino y no se reemplaza: " + intruder.string());
        EXPECT_EQ(read_file(intruder), "intruso");
        EXPECT_EQ(read_file(a->path), "documento");
        fs::remove(intruder);
    }
}

TEST_F(ExecuteTest, MoveFallbacksCarryContentModeAndTimes) {
    struct Case {
        const char* why;
        bool rename_unsupported;
        bool cross_device;
    };
    const std::vector<Case> cases = {
        {"no-replace rename", false, false},
        {"hard-link fallback", true, false},
        {"across file systems", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = testing::numbered("m", n++, ".txt");
        auto a = doc(name, std::string(300 * 1024, 'm') + c.why);
        ASSERT_EQ(::chmod(a->path.c_str(), 0604), 0);
        set_times(a->path, 1600000000, 5);
        snapshot();
        const std::string content = read_file(a->path);
        auto& hooks = detail::execute_hooks();
        hooks = {};
        hooks.rename_unsupported = c.rename_unsupported;
        hooks.cross_device = c.cross_device;
        const OrganizeResult res =
            execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move}),
                         {.write_report = false});
        hooks = {};
        ASSERT_EQ(res.done.size(), 1u);
        EXPECT_FALSE(fs::exists(a->path));
        EXPECT_EQ(read_file(res.done[0].dest), content);
        const struct stat st = stat_of(res.done[0].dest);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    }
}

TEST_F(ExecuteTest, FailedCopyRemovesItsPartialFileAndKeepsTheSource) {
    for (const bool cross_device_move : {false, true}) {
        SCOPED_TRACE(cross_device_move ? "move across file systems" : "copy");
        auto a = doc(cross_device_move ? "m.bin" : "c.bin", std::string(700 * 1024, 'q'));
        snapshot();
        auto& hooks = detail::execute_hooks();
        hooks = {};
        hooks.copy_error_after_first_block = EIO;
        hooks.cross_device = cross_device_move;
        const OrganizePlan plan =
            build_plan(AnalysisResult{folder, {}, {a}},
                       {.mode = cross_device_move ? TransferMode::move : TransferMode::copy});
        const OrganizeResult res = execute_plan(plan, {.write_report = false});
        hooks = {};
        ASSERT_EQ(res.failed.size(), 1u);
        EXPECT_EQ(res.failed[0].second, "no se pudo copiar " + a->path.string() + " a " +
                                            plan.moves[0].dest.string() +
                                            ": error de lectura o escritura en el disco")
            << "the system's failure is said in Spanish";
        EXPECT_FALSE(fs::exists(plan.moves[0].dest));
        EXPECT_EQ(names_in(out / "Únicos"), std::vector<std::string>{}) << "no partial file is left";
        EXPECT_EQ(read_file(a->path), std::string(700 * 1024, 'q'));
    }
}

// A copy is published only if it holds exactly the print its record keeps: a document rewritten in place
// (same size) while it is read, or between its print and its copy, fails, and no copy is left to disagree
// with the report.
TEST_F(ExecuteTest, ACopyOfADocumentRewrittenMeanwhileIsNotPublished) {
    const std::string old_text = std::string(300 * 1024, 'v') + "vieja";
    const std::string new_text = std::string(300 * 1024, 'n') + "nueva";
    ASSERT_EQ(old_text.size(), new_text.size());
    struct Case {
        const char* why;
        bool during_copy;
    };
    const Case cases[] = {{"rewritten while its first block was being copied", true},
                          {"rewritten after its print, before its copy", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto a = doc(testing::numbered("reescrito", n++, ".txt"), old_text);
        auto rewrite = [&](const fs::path&) {
            // In place, as an editor that writes over the same file does: same inode, same size.
            std::fstream f(a->path, std::ios::in | std::ios::out | std::ios::binary);
            f.write(new_text.data(), static_cast<std::streamsize>(new_text.size()));
        };
        auto& hooks = detail::execute_hooks();
        hooks = {};
        if (c.during_copy) {
            hooks.after_first_block = rewrite;
        } else {
            hooks.before_write = rewrite;
        }
        const OrganizePlan plan = build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::copy});
        const OrganizeResult res = execute_plan(plan, {.write_report = false});
        hooks = {};
        EXPECT_TRUE(res.done.empty());
        ASSERT_EQ(res.failed.size(), 1u);
        EXPECT_EQ(res.failed[0].second,
                  "el documento cambió mientras se copiaba; no se deja una copia que no coincide con él: " +
                      a->path.string());
        EXPECT_EQ(names_in(out / "Únicos"), std::vector<std::string>{})
            << "neither the copy nor its part stays";
        EXPECT_EQ(read_file(a->path), new_text) << "the source is only read";
    }
    // Left alone, the same document is copied and matches its record.
    auto b = doc("quieto.txt", old_text);
    const OrganizeResult res = execute_plan(
        build_plan(AnalysisResult{folder, {}, {b}}, {.mode = TransferMode::copy}), {.write_report = false});
    ASSERT_EQ(res.done.size(), 1u);
    ASSERT_TRUE(res.done[0].content.has_value());
    EXPECT_EQ(sha256_hex(read_file(res.done[0].dest)), res.done[0].content->sha256);
}

// A disk with no room left for even the journal's first line: the run stops before touching a document,
// says why, and leaves no empty journal behind.
TEST_F(ExecuteTest, AJournalThatCannotBeWrittenDoesNotStay) {
    auto a = doc("a.txt", "a");
    snapshot();
    detail::execute_hooks().journal_write_error = ENOSPC;
    const OrganizePlan plan = build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move});
    std::string why;
    try {
        execute_plan(plan);
    } catch (const FileSystemError& e) {
        why = e.what();
    }
    detail::execute_hooks() = {};
    EXPECT_THAT(why, StartsWith("no se pudo anotar la operación en el diario "));
    EXPECT_THAT(why, HasSubstr(": no queda espacio en el disco"));
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
    EXPECT_EQ(read_file(a->path), "a");
}

TEST_F(ExecuteTest, MovedLinkTravelsAsContent) {
    auto target = doc("real.txt", "contenido real");
    ASSERT_EQ(::symlink("real.txt", (folder / "enlace.txt").c_str()), 0);
    auto link = std::make_shared<Document>(Document{folder / "enlace.txt", "texto"});
    snapshot();
    const OrganizeResult res =
        execute_plan(build_plan(AnalysisResult{folder, {}, {link}}, {.mode = TransferMode::move}),
                     {.write_report = false});
    ASSERT_EQ(res.done.size(), 1u);
    EXPECT_FALSE(fs::is_symlink(res.done[0].dest));
    EXPECT_EQ(read_file(res.done[0].dest), "contenido real");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "enlace.txt")));
    EXPECT_EQ(read_file(target->path), "contenido real");
}

// The report's exact text, escapes and empty arrays included; only the moment of writing varies.
TEST_F(ExecuteTest, ReportLayout) {
    const fs::path base = td / "Salida";
    OrganizePlan plan{base, {}, TransferMode::move};
    OrganizeResult res;
    res.done = {{td / "a.txt", base / "Únicos" / "a.txt", "Únicos"}};
    res.skipped = {{td / "b.txt", base / "G" / "b.txt", "G"}};
    res.pruned_dirs = {td / "vacía"};
    res.failed = {{Move{td / "q\"\\x.txt", base / "G" / "q.txt", "G"}, "línea\nsegunda\t\x1f fin"}};
    const WrittenReport first = write_report(plan, res);
    const fs::path& path = first.path;
    EXPECT_EQ(path, base / "tramelo-reporte.json");
    EXPECT_FALSE(first.previous.has_value()) << "nothing was there to keep";
    const std::string text = read_file(path);
    const std::string t = td.path().string();
    const std::regex generated("^\\{\n  \"generado\": \"\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\",\n");
    EXPECT_TRUE(std::regex_search(text, generated)) << text;
    const std::string expected_tail =
        "  \"modo\": \"move\",\n"
        "  \"carpeta_base\": \"" +
        t +
        "/Salida\",\n"
        "  \"operaciones_ok\": 1,\n"
        "  \"operaciones_fallidas\": 1,\n"
        "  \"omitidas_ya_organizadas\": 1,\n"
        "  \"movimientos\": [\n"
        "    {\n"
        "      \"origen\": \"" +
        t +
        "/a.txt\",\n"
        "      \"destino\": \"" +
        t +
        "/Salida/Únicos/a.txt\",\n"
        "      \"grupo\": \"Únicos\"\n"
        "    }\n"
        "  ],\n"
        "  \"omitidos\": [\n"
        "    {\n"
        "      \"origen\": \"" +
        t +
        "/b.txt\",\n"
        "      \"ya_existia\": \"" +
        t +
        "/Salida/G/b.txt\",\n"
        "      \"grupo\": \"G\"\n"
        "    }\n"
        "  ],\n"
        "  \"carpetas_vacias_retiradas\": [\n"
        "    \"" +
        t +
        "/vacía\"\n"
        "  ],\n"
        "  \"fallidos\": [\n"
        "    {\n"
        "      \"origen\": \"" +
        t +
        "/q\\\"\\\\x.txt\",\n"
        "      \"destino\": \"" +
        t +
        "/Salida/G/q.txt\",\n"
        "      \"error\": \"línea\\nsegunda\\t\\u001f fin\"\n"
        "    }\n"
        "  ],\n"
        "  \"carpetas_creadas\": [],\n"
        "  \"nombres_adaptados\": [],\n"
        "  \"sin_su_propietario\": [],\n"
        "  \"interrumpida\": false,\n"
        "  \"carpeta_organizada\": \"" +
        t +
        "\",\n"
        "  \"excluidos\": [],\n"
        "  \"sacados_de_su_grupo\": [],\n"
        "  \"carpetas_elegidas\": [],\n"
        "  \"disposicion\": \"plana\"\n"
        "}";
    const auto first_member_end = text.find('\n', text.find("\"generado\""));
    ASSERT_NE(first_member_end, std::string::npos);
    EXPECT_EQ(text.substr(first_member_end + 1), expected_tail);

    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["fallidos"][0]["error"], "línea\nsegunda\t\x1f fin");
    EXPECT_EQ(parsed["movimientos"][0]["grupo"], "Únicos");

    // An empty result: zero counts and four empty arrays on their keys' lines; the previous report keeps
    // a dated name of its own and no temporary file stays behind.
    const WrittenReport second = write_report(plan, OrganizeResult{});
    const std::string empty = read_file(path);
    EXPECT_THAT(empty, HasSubstr("  \"operaciones_ok\": 0,\n"));
    EXPECT_THAT(empty, HasSubstr("  \"movimientos\": [],\n  \"omitidos\": [],\n"
                                 "  \"carpetas_vacias_retiradas\": [],\n  \"fallidos\": [],\n"));
    EXPECT_EQ(empty.back(), '}');
    const std::vector<std::string> names = names_in(base);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("tramelo-reporte-")) << names[0];
    EXPECT_EQ(names[1], "tramelo-reporte.json");
    ASSERT_TRUE(second.previous.has_value());
    EXPECT_EQ(*second.previous, base / names[0]) << "the run that replaced it says where the first went";
    EXPECT_EQ(read_file(*second.previous), text);
}

TEST_F(ExecuteTest, PlanWithoutMovesStillReportsAndCreatesTheFolder) {
    const OrganizeResult res = execute_plan(build_plan(AnalysisResult{folder}, {.mode = TransferMode::move}),
                                            {.prune_under = folder});
    ASSERT_TRUE(res.report_path.has_value());
    EXPECT_TRUE(fs::is_directory(out)) << "created to hold the report";
    const auto report = nlohmann::json::parse(read_file(*res.report_path));
    EXPECT_EQ(report["modo"], "move");
    EXPECT_EQ(report["carpeta_base"], out.string());
    EXPECT_EQ(report["movimientos"], nlohmann::json::array());
    const std::vector<std::string> keys = {"generado",
                                           "modo",
                                           "carpeta_base",
                                           "operaciones_ok",
                                           "operaciones_fallidas",
                                           "omitidas_ya_organizadas",
                                           "movimientos",
                                           "omitidos",
                                           "carpetas_vacias_retiradas",
                                           "fallidos",
                                           "carpetas_creadas",
                                           "nombres_adaptados",
                                           "sin_su_propietario",
                                           "interrumpida",
                                           "carpeta_organizada",
                                           "excluidos",
                                           "sacados_de_su_grupo",
                                           "carpetas_elegidas",
                                           "disposicion"};
    std::vector<std::string> order;
    const auto ordered = nlohmann::ordered_json::parse(read_file(*res.report_path));
    for (const auto& [key, value] : ordered.items()) {
        order.push_back(key);
    }
    EXPECT_EQ(order, keys);
}

// A report that cannot be written never hides what was done: the result still lists the moves and says
// why there is no report, no temporary file is left behind, and the run's journal stays as its record.
TEST_F(ExecuteTest, AnUnwritableReportDoesNotHideTheResult) {
    auto a = doc("a.txt", "a");
    fs::create_directories(out / "tramelo-reporte.json" / "algo");
    snapshot();
    const OrganizeResult res = execute_plan(
        build_plan(AnalysisResult{folder, {}, {a}}, {.mode = TransferMode::move}), {.prune_under = folder});
    ASSERT_EQ(res.done.size(), 1u);
    EXPECT_FALSE(res.report_path.has_value());
    ASSERT_TRUE(res.report_error.has_value());
    EXPECT_THAT(*res.report_error,
                StartsWith("no se pudo escribir el informe " + (out / "tramelo-reporte.json").string()));
    EXPECT_THAT(completion_text(res), StartsWith("Listo: 1 archivo organizado."));
    EXPECT_THAT(completion_text(res), HasSubstr("\n\nNo se pudo escribir el reporte: "));
    EXPECT_EQ(read_file(out / "Únicos" / "a.txt"), "a") << "the moves happened before the report";
    ASSERT_TRUE(res.journal_path.has_value());
    EXPECT_THAT(completion_text(res), HasSubstr("\nLo hecho queda anotado en " + res.journal_path->string()));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{res.journal_path->filename().string(),
                                                       "tramelo-reporte.json", "Únicos"}));
}

// Each carried-out move records what it transferred, and the journal holds every step before it is taken:
// read at the moment of the second transfer, it already names the first and the second, with their prints.
TEST_F(ExecuteTest, TheJournalRecordsEachStepBeforeItIsTaken) {
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        SCOPED_TRACE(mode == TransferMode::copy ? "copy" : "move");
        start_over();
        auto a = doc("a.txt", "uno");
        auto b = doc("sub/b.txt", "dos dos");
        set_times(b->path, 1700000000, 5);
        std::vector<nlohmann::json> seen;
        fs::path journal;
        int writes = 0;
        detail::execute_hooks().before_write = [&](const fs::path&) {
            if (++writes != 2) {
                return;
            }
            for (const auto& e : fs::directory_iterator(out)) {
                if (e.path().filename().string().starts_with("tramelo-diario-")) {
                    journal = e.path();
                }
            }
            std::ifstream in(journal);
            for (std::string line; std::getline(in, line);) {
                seen.push_back(nlohmann::json::parse(line));
            }
        };
        const OrganizeResult res =
            execute_plan(build_plan(AnalysisResult{folder, {}, {a, b}}, {.mode = mode}), {.prune_under = folder});
        ASSERT_EQ(res.done.size(), 2u);
        ASSERT_EQ(seen.size(), 4u) << "start, the folder made, then both transfers";
        EXPECT_EQ(seen[0]["tipo"], "inicio");
        EXPECT_EQ(seen[0]["modo"], mode == TransferMode::copy ? "copy" : "move");
        EXPECT_EQ(seen[1]["tipo"], "carpeta_creada");
        EXPECT_EQ(seen[1]["ruta"], (out / "Únicos").string());
        for (std::size_t i = 0; i < 2; ++i) {
            const nlohmann::json& op = seen[2 + i];
            EXPECT_EQ(op["tipo"], "operacion");
            EXPECT_EQ(op["origen"], res.done[i].source.string());
            EXPECT_EQ(op["destino"], res.done[i].dest.string());
        }
        EXPECT_EQ(seen[3]["bytes"], 7);
        EXPECT_EQ(seen[3]["sha256"], sha256_hex("dos dos"));
        EXPECT_EQ(seen[3]["modificado_ns"], 1700000000LL * 1'000'000'000 + 5);
        EXPECT_FALSE(fs::exists(journal)) << "a finished run's report says it all";
        EXPECT_FALSE(res.journal_path.has_value());

        const auto report = nlohmann::json::parse(read_file(*res.report_path));
        EXPECT_EQ(report["movimientos"][1]["sha256"], sha256_hex("dos dos"));
        EXPECT_EQ(report["movimientos"][1]["modificado_ns"], 1700000000LL * 1'000'000'000 + 5);
        EXPECT_EQ(report["carpetas_creadas"], nlohmann::json::array({(out / "Únicos").string()}));
        detail::execute_hooks() = {};
    }
}

// A name that has come to lead elsewhere since the analysis (a link to a file outside, another file put in
// its place) fails that document: nothing outside is copied in under the document's name, and on a move
// the user's link stays where it is.
TEST_F(ExecuteTest, ASourceSwappedAfterTheAnalysisIsRefused) {
    struct Case {
        const char* name;
        TransferMode mode;
        bool link;
    };
    for (const Case c : {Case{"copy, link", TransferMode::copy, true}, Case{"move, link", TransferMode::move, true},
                         Case{"move, other file", TransferMode::move, false}}) {
        SCOPED_TRACE(c.name);
        start_over();
        const fs::path secret = td.write("fuera/secreto.txt", "privado");
        auto a = doc("a.txt", "uno");
        // Made while the analysed file still exists, so the new entry cannot reuse its inode number.
        const fs::path swap = folder / "intruso";
        if (c.link) {
            fs::create_symlink(secret, swap);
        } else {
            td.write("docs/intruso", "otro");
        }
        fs::rename(swap, a->path);
        const OrganizeResult res = execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = c.mode}),
                                                {.prune_under = folder});
        ASSERT_EQ(res.failed.size(), 1u);
        EXPECT_THAT(res.failed[0].second, HasSubstr("ya no es el archivo analizado"));
        EXPECT_TRUE(res.done.empty());
        EXPECT_FALSE(fs::exists(out / "Únicos" / "a.txt"));
        EXPECT_EQ(fs::is_symlink(a->path), c.link) << "the user's entry stays";
        EXPECT_EQ(read_file(secret), "privado");
    }
}

// The folder holding a document swapped, between its check and its transfer, for a link to a folder that
// holds another file of the same name: the transfer works in the folder that was checked, so the other file
// never reaches the output, and the result says where the document really went.
TEST_F(ExecuteTest, ASourceFolderSwappedForALinkCannotRedirectTheTransfer) {
    struct Case {
        const char* name;
        TransferMode mode;
        bool cross_device;
        bool rename_unsupported;
    };
    for (const Case c :
         {Case{"copy", TransferMode::copy, false, false}, Case{"move", TransferMode::move, false, false},
          Case{"move by link", TransferMode::move, false, true},
          Case{"move across disks", TransferMode::move, true, false}}) {
        SCOPED_TRACE(c.name);
        start_over();
        const fs::path foreign = td.write("ajena/Acta.txt", "archivo ajeno");
        auto a = doc("sub/Acta.txt", "acta del usuario");
        auto& hooks = detail::execute_hooks();
        hooks.cross_device = c.cross_device;
        hooks.rename_unsupported = c.rename_unsupported;
        hooks.before_write = [&](const fs::path&) {
            fs::rename(folder / "sub", folder / "sub.real");
            fs::create_directory_symlink(foreign.parent_path(), folder / "sub");
        };
        const OrganizeResult res = execute_plan(build_plan(AnalysisResult{folder, {}, {a}}, {.mode = c.mode}),
                                                {.prune_under = folder});
        hooks = {};

        EXPECT_EQ(read_file(foreign), "archivo ajeno") << "the other folder's file stays where it is";
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.is_regular_file() && entry.path().extension() == ".txt") {
                EXPECT_NE(read_file(entry.path()), "archivo ajeno") << entry.path();
            }
        }
        ASSERT_TRUE(res.failed.empty()) << res.failed[0].second;
        ASSERT_EQ(res.done.size(), 1u);
        EXPECT_EQ(read_file(res.done[0].dest), "acta del usuario");
        EXPECT_EQ(fs::exists(folder / "sub.real" / "Acta.txt"), c.mode == TransferMode::copy)
            << "a move takes the document from the folder that was checked, a copy leaves it there";
        fs::remove(folder / "sub");
    }
}

// A destination that refuses some characters in names (FAT and exFAT refuse ":" and "?") still receives
// the document, under the name with those characters replaced, and the result and report say so.
TEST_F(ExecuteTest, NamesTheDestinationRefusesAreMadeValidAndNoted) {
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        SCOPED_TRACE(mode == TransferMode::copy ? "copy" : "move");
        start_over();
        auto a = doc("¿Acta: final?.txt", "acta");
        auto b = doc("normal.txt", "normal");
        detail::execute_hooks().refused_name_characters = ":?";
        const OrganizeResult res =
            execute_plan(build_plan(AnalysisResult{folder, {}, {a, b}}, {.mode = mode}), {.prune_under = folder});
        detail::execute_hooks() = {};
        ASSERT_EQ(res.done.size(), 2u) << (res.failed.empty() ? "" : res.failed[0].second);
        EXPECT_EQ(res.done[0].dest, out / "Únicos" / "¿Acta_ final_.txt");
        EXPECT_EQ(read_file(res.done[0].dest), "acta");
        ASSERT_EQ(res.renamed.size(), 1u);
        EXPECT_EQ(res.renamed[0].first, out / "Únicos" / "¿Acta: final?.txt");
        EXPECT_EQ(res.renamed[0].second, res.done[0].dest);
        const auto report = nlohmann::json::parse(read_file(*res.report_path));
        EXPECT_EQ(report["nombres_adaptados"][0]["destino"], res.done[0].dest.string());
        EXPECT_THAT(completion_text(res), HasSubstr("\n1 nombre llevaba caracteres que el destino no admite"));
        EXPECT_EQ(fs::exists(a->path), mode == TransferMode::copy);
    }
}

}  // namespace
}  // namespace tramelo::core
