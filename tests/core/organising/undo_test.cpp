// Undoing organisations on real temporary trees: everything back as it was, copies in the trash, and every
// file that changed or whose place is taken left alone.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <stop_token>
#include <utility>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/organising/execute.hpp"
#include "tramelo/core/organising/journal.hpp"
#include "tramelo/core/organising/plan.hpp"
#include "tramelo/core/organising/report_format.hpp"
#include "tramelo/core/organising/transfer.hpp"
#include "tramelo/core/organising/undo.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::EnvGuard;
using testing::names_in;
using testing::read_file;
using testing::TempDir;

// Every regular file and folder below `root` with its bytes and modification time, by relative path.
std::map<std::string, std::string> tree_state(const fs::path& root) {
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_directory()) {
            state[rel + "/"] = "";
            continue;
        }
        struct stat st {};
        ::stat(it->path().c_str(), &st);
        state[rel] = read_file(it->path()) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec);
    }
    return state;
}

class UndoTest : public ::testing::Test {
protected:
    TempDir td;
    fs::path folder = td / "docs";
    fs::path out = folder / "Tramelo - Organizado";
    fs::path trash = td / "datos" / "Trash";
    EnvGuard env;

    void SetUp() override {
        env.set("XDG_DATA_HOME", (td / "datos").string());
        // A folder of versions in subfolders, one of which holds nothing else, so the move removes it.
        write("informe v1.txt", "informe uno", 1700000000);
        write("borradores/informe v2.txt", "informe dos", 1700000100);
        write("borradores/viejos/informe v3.txt", "informe tres", 1700000200);
        write("notas.md", "notas sueltas", 1700000300);
    }

    // The same tree again, for the next case of a table.
    void start_over() {
        detail::execute_hooks() = {};
        fs::remove_all(folder);
        fs::remove_all(td / "datos");
        SetUp();
    }

    void write(const std::string& rel, const std::string& content, long mtime) {
        const fs::path p = td.write(fs::path("docs") / rel, content);
        const struct timespec times[2] = {{mtime, 0}, {mtime, 123}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    DocumentPtr doc(const std::string& rel) {
        auto d = std::make_shared<Document>(Document{folder / rel, "texto"});
        struct stat st {};
        EXPECT_EQ(::lstat(d->path.c_str(), &st), 0);
        d->file_id = FileId{st.st_dev, st.st_ino};
        return d;
    }

    OrganizeResult organise(TransferMode mode, const ExecuteOptions& options) {
        Group g{"Informe", {doc("informe v1.txt"), doc("borradores/informe v2.txt"),
                            doc("borradores/viejos/informe v3.txt")}};
        AnalysisResult result{folder, {g}, {doc("notas.md")}};
        return execute_plan(build_plan(result, {.mode = mode}), options);
    }
    OrganizeResult organise(TransferMode mode) {
        return organise(mode, {.prune_under = mode == TransferMode::move ? std::optional(folder) : std::nullopt});
    }
};

TEST_F(UndoTest, AMoveUndoneLeavesTheFolderExactlyAsBefore) {
    const auto before = tree_state(folder);
    const OrganizeResult organised = organise(TransferMode::move);
    ASSERT_EQ(organised.done.size(), 4u);
    ASSERT_FALSE(organised.pruned_dirs.empty()) << "the move emptied borradores/";

    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_EQ(plan.count(UndoStep::put_back), 4u);
    // It names where they go: the organised folder, and the two folders below it that held some.
    EXPECT_EQ(undo_plan_text(plan), "Se devolverán 4 documentos a su lugar de origen.\nLos documentos vuelven a " +
                                        folder.string() + " y 2 subcarpetas.");
    const UndoResult undone = execute_undo(plan);
    EXPECT_EQ(undone.put_back.size(), 4u);
    EXPECT_TRUE(undone.left.empty());
    ASSERT_TRUE(undone.report_path.has_value());
    EXPECT_THAT(undone.report_path->filename().string(), StartsWith("tramelo-deshacer-"));
    EXPECT_THAT(undo_completion_text(undone), StartsWith("Deshecho.\n4 documentos volvieron a su lugar de origen."));

    // Paths, bytes and times as before; the output folder holds the reports and nothing else.
    auto after = tree_state(folder);
    for (auto it = after.begin(); it != after.end();) {
        it = it->first.starts_with("Tramelo - Organizado") ? after.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{undone.report_path->filename().string(), "tramelo-reporte.json"}));

    const auto report = nlohmann::json::parse(read_file(*undone.report_path));
    EXPECT_EQ(report["devueltos"].size(), 4u);
    EXPECT_EQ(report["organizacion"], organised.report_path->string());

    // Undoing again finds nothing to do, says so and writes nothing.
    const UndoPlan again = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_FALSE(again.has_work());
    EXPECT_THAT(undo_plan_text(again), StartsWith("Esta organización ya está deshecha"));
    const auto undone_state = tree_state(folder);
    const UndoResult second = execute_undo(again);
    EXPECT_TRUE(second.nothing_to_do);
    EXPECT_FALSE(second.report_path.has_value());
    EXPECT_THAT(undo_completion_text(second), StartsWith("No había nada por deshacer"));
    EXPECT_EQ(tree_state(folder), undone_state);
}

TEST_F(UndoTest, ACopyUndoneTrashesOnlyTheIntactCopies) {
    const auto before = tree_state(folder);
    const OrganizeResult organised = organise(TransferMode::copy);
    ASSERT_EQ(organised.done.size(), 4u);
    // One copy edited since: it is the user's now, and stays.
    const fs::path edited = organised.done[1].dest;
    std::ofstream(edited, std::ios::app) << " con cambios";

    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_EQ(plan.count(UndoStep::trash), 3u);
    EXPECT_EQ(plan.count(UndoStep::changed), 1u);
    // The question says what the trash receives: the three intact copies, not the edited one.
    std::uint64_t intact_bytes = 0;
    for (std::size_t i = 0; i < organised.done.size(); ++i) {
        intact_bytes += i == 1 ? 0 : fs::file_size(organised.done[i].dest);
    }
    EXPECT_EQ(plan.trash_bytes, intact_bytes);
    EXPECT_THAT(undo_plan_text(plan),
                StartsWith("Se enviarán 3 copias (" + std::to_string(intact_bytes) +
                           " bytes) a la papelera; los originales no se tocan.\n1 archivo: cambió"));
    const UndoResult undone = execute_undo(plan);
    ASSERT_EQ(undone.trashed.size(), 3u);
    ASSERT_EQ(undone.left.size(), 1u);
    EXPECT_EQ(undone.left[0].first, edited);
    EXPECT_THAT(undone.left[0].second, HasSubstr("cambió desde que se organizó"));

    for (const auto& [copy, entry] : undone.trashed) {
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(entry.parent_path(), trash / "files");
        const std::string info = read_file(trash / "info" / (entry.filename().string() + ".trashinfo"));
        EXPECT_THAT(info, HasSubstr("Path=" + out.string().substr(0, 5)));
    }
    EXPECT_TRUE(fs::exists(edited));
    // The originals are untouched, and only the folder still holding the edited copy remains.
    auto after = tree_state(folder);
    for (auto it = after.begin(); it != after.end();) {
        it = it->first.starts_with("Tramelo - Organizado") ? after.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(out / "Únicos")) << "emptied, and made by the organisation";
    EXPECT_TRUE(fs::exists(edited.parent_path()));
}

// An editor that saves a copy in the output folder (a new file renamed over it) between the undo's check
// and the trashing keeps its version: only the file that was checked goes to the trash.
TEST_F(UndoTest, ACopySavedOverByAnEditorDuringTheUndoStays) {
    const OrganizeResult organised = organise(TransferMode::copy);
    ASSERT_EQ(organised.done.size(), 4u);
    const fs::path saved = organised.done[0].dest;
    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    ASSERT_EQ(plan.count(UndoStep::trash), 4u);
    detail::execute_hooks().before_trash = [&](const fs::path& copy) {
        if (copy == saved) {
            const fs::path temp = copy.parent_path() / ".guardando.tmp";
            std::ofstream(temp) << "versión del editor";
            fs::rename(temp, copy);
        }
    };
    const UndoResult undone = execute_undo(plan);
    detail::execute_hooks() = {};
    EXPECT_EQ(undone.trashed.size(), 3u);
    ASSERT_EQ(undone.left.size(), 1u);
    EXPECT_EQ(undone.left[0],
              std::make_pair(saved, std::string("cambió desde que se organizó; se deja donde está")));
    EXPECT_EQ(read_file(saved), "versión del editor");
    // The trash holds the three copies and their records, nothing of the edited one.
    EXPECT_EQ(names_in(trash / "files").size(), 3u);
    EXPECT_EQ(names_in(trash / "info").size(), 3u);
}

// Documents of another user, moved by an administrator to another disk and back, keep their owner, group
// and permission bits both ways, though each arrives as a new file of the administrator's making.
TEST_F(UndoTest, AMoveAcrossDisksAndItsUndoKeepOwnerGroupAndMode) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only an administrator can give files to another user";
    }
    constexpr uid_t OWNER = 4321;
    constexpr gid_t GROUP = 4322;
    const std::vector<std::string> docs = {"informe v1.txt", "borradores/informe v2.txt",
                                           "borradores/viejos/informe v3.txt", "notas.md"};
    for (const std::string& rel : docs) {
        ASSERT_EQ(::chown((folder / rel).c_str(), OWNER, GROUP), 0);
        ASSERT_EQ(::chmod((folder / rel).c_str(), 0664), 0);
    }
    auto owned_as_before = [&](const fs::path& p) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, OWNER) << p;
        EXPECT_EQ(st.st_gid, GROUP) << p;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << p;
    };
    detail::execute_hooks().cross_device = true;
    const OrganizeResult organised = organise(TransferMode::move);
    ASSERT_EQ(organised.done.size(), 4u);
    EXPECT_TRUE(organised.owner_not_kept.empty());
    for (const Move& m : organised.done) {
        owned_as_before(m.dest);
    }
    const UndoResult undone = execute_undo(plan_undo(read_organization_record(*organised.report_path)));
    detail::execute_hooks() = {};
    ASSERT_EQ(undone.put_back.size(), 4u);
    EXPECT_TRUE(undone.owner_not_kept.empty());
    for (const std::string& rel : docs) {
        owned_as_before(folder / rel);
    }
}

// A link organised by move travels as the content it leads to; its undo makes the link again, with what it
// said, and the content's copy goes to the trash: the folder is as before, the link a link.
TEST_F(UndoTest, AMovedLinkComesBackAsALink) {
    ASSERT_EQ(::symlink("../informe v1.txt", (folder / "borradores" / "atajo.txt").c_str()), 0);
    auto link = std::make_shared<Document>(Document{folder / "borradores" / "atajo.txt", "texto"});
    const OrganizeResult organised = execute_plan(
        build_plan(AnalysisResult{folder, {Group{"Atajo", {link}}}}, {.mode = TransferMode::move}),
        {.prune_under = folder});
    ASSERT_EQ(organised.done.size(), 1u);
    ASSERT_FALSE(fs::is_symlink(organised.done[0].dest));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link->path)));
    EXPECT_EQ(nlohmann::json::parse(read_file(*organised.report_path))["movimientos"][0]["enlace"],
              "../informe v1.txt");

    const UndoResult undone = execute_undo(plan_undo(read_organization_record(*organised.report_path)));
    ASSERT_EQ(undone.put_back.size(), 1u);
    EXPECT_TRUE(undone.left.empty());
    ASSERT_TRUE(fs::is_symlink(link->path));
    EXPECT_EQ(fs::read_symlink(link->path), "../informe v1.txt");
    EXPECT_EQ(read_file(folder / "informe v1.txt"), "informe uno");
    EXPECT_FALSE(fs::exists(organised.done[0].dest));
    EXPECT_EQ(names_in(trash / "files"), std::vector<std::string>{"atajo.txt"});

    // Done, and known to be done.
    const UndoPlan again = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_EQ(again.count(UndoStep::already_undone), 1u);
}

// An administrator undoing someone's organisation makes their link again as theirs, not as root's.
TEST_F(UndoTest, ALinkMadeAgainByAnAdministratorKeepsItsOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only an administrator can give a link to another user";
    }
    const fs::path at = folder / "borradores" / "atajo.txt";
    ASSERT_EQ(::symlink("../informe v1.txt", at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), 4321, 8765), 0);
    auto link = std::make_shared<Document>(Document{at, "texto"});
    const OrganizeResult organised = execute_plan(
        build_plan(AnalysisResult{folder, {Group{"Atajo", {link}}}}, {.mode = TransferMode::move}), {});
    ASSERT_EQ(organised.done.size(), 1u);

    const UndoResult undone = execute_undo(plan_undo(read_organization_record(*organised.report_path)));
    ASSERT_EQ(undone.put_back.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
}

// Two undos of one record: whichever comes second finds the work done, not a thousand files that
// "changed"; and an undo is not even planned while another operation holds the folder.
TEST_F(UndoTest, TwoUndosOfOneRecordDoNotMistakeEachOthersWork) {
    for (const TransferMode mode : {TransferMode::move, TransferMode::copy}) {
        SCOPED_TRACE(mode == TransferMode::move ? "move" : "copy");
        const OrganizeResult organised = organise(mode);
        ASSERT_EQ(organised.done.size(), 4u);
        const OrganizationRecord record = read_organization_record(*organised.report_path);
        const UndoPlan first = plan_undo(record);
        const UndoPlan second = plan_undo(record);
        EXPECT_EQ(execute_undo(first).put_back.size() + (mode == TransferMode::copy ? 4u : 0u), 4u);
        const UndoResult late = execute_undo(second);
        EXPECT_TRUE(late.left.empty()) << late.left.front().second;
        EXPECT_TRUE(late.nothing_to_do);
        EXPECT_THAT(undo_completion_text(late), StartsWith("No había nada por deshacer"));
        fs::remove_all(out);
    }

    const OrganizeResult organised = organise(TransferMode::move);
    files::Fd held(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    detail::execute_hooks().lock_wait_ms = 0;
    std::string why;
    try {
        plan_undo(read_organization_record(*organised.report_path));
    } catch (const FileSystemError& e) {
        why = e.what();
    }
    detail::execute_hooks() = {};
    EXPECT_EQ(why, "Otra operación está en curso en esta carpeta; inténtalo de nuevo cuando termine.");
}

// Checking and undoing both say how far they are, in files: the check counts every recorded move, the undo
// only those it puts back or trashes, each from 0 to its total.
TEST_F(UndoTest, CheckAndUndoCountTheirFiles) {
    const OrganizeResult organised = organise(TransferMode::copy);
    ASSERT_EQ(organised.done.size(), 4u);
    std::ofstream(organised.done[2].dest, std::ios::app) << " con cambios";
    using Report = std::pair<std::size_t, std::size_t>;
    std::vector<Report> checked;
    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path),
                                    {{}, [&](std::size_t done, std::size_t total) { checked.emplace_back(done, total); }});
    EXPECT_EQ(checked, (std::vector<Report>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    std::vector<Report> undone;
    const UndoResult result =
        execute_undo(plan, {{}, [&](std::size_t done, std::size_t total) { undone.emplace_back(done, total); }});
    EXPECT_EQ(undone, (std::vector<Report>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(result.trashed.size(), 3u);
    EXPECT_FALSE(result.stopped);
}

// A stop asked for during the check ends it with the cancellation, having changed nothing.
TEST_F(UndoTest, AStoppedCheckChangesNothing) {
    const OrganizeResult organised = organise(TransferMode::move);
    const auto state = tree_state(td.path());
    std::stop_source stop;
    const WorkWatch watch{stop.get_token(), [&](std::size_t done, std::size_t) {
                              if (done == 2) {
                                  stop.request_stop();
                              }
                          }};
    EXPECT_THROW((void)plan_undo(read_organization_record(*organised.report_path), watch), CancelledError);
    EXPECT_EQ(tree_state(td.path()), state);
}

// An undo stopped after some files leaves each file whole, either undone or where the organisation put it;
// its report says which were undone and that it stopped, and undoing the same record again finishes the
// rest and leaves the folder as it was before organising.
TEST_F(UndoTest, AStoppedUndoIsFinishedByTheNextOne) {
    struct Case {
        TransferMode mode;
        std::size_t stop_after;
        const char* says;
    };
    const Case cases[] = {
        {TransferMode::move, 0, "Detenido: 4 archivos quedaron sin deshacer; deshacer de nuevo termina el resto.\n"},
        {TransferMode::move, 2,
         "Detenido: 2 archivos quedaron sin deshacer; deshacer de nuevo termina el resto.\n2 documentos volvieron"},
        {TransferMode::copy, 3,
         "Detenido: 1 archivo quedó sin deshacer; deshacer de nuevo termina el resto.\n3 copias enviadas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode == TransferMode::move ? "move" : "copy") + ", stopped after " +
                     std::to_string(c.stop_after));
        const auto before = tree_state(folder);
        const OrganizeResult organised = organise(c.mode);
        ASSERT_EQ(organised.done.size(), 4u);

        std::stop_source stop;
        const WorkWatch watch{stop.get_token(), [&](std::size_t done, std::size_t) {
                                  if (done == c.stop_after) {
                                      stop.request_stop();
                                  }
                              }};
        const UndoResult first = execute_undo(plan_undo(read_organization_record(*organised.report_path)), watch);
        EXPECT_TRUE(first.stopped);
        EXPECT_EQ(first.untried, 4 - c.stop_after);
        EXPECT_EQ(first.put_back.size() + first.trashed.size(), c.stop_after);
        EXPECT_TRUE(first.left.empty()) << "nothing the stop did not reach is called changed";
        EXPECT_THAT(undo_completion_text(first), StartsWith(c.says));
        std::size_t undone_files = 0;
        for (const Move& m : organised.done) {
            const bool in_output = fs::exists(m.dest);
            EXPECT_EQ(fs::exists(m.source), c.mode == TransferMode::copy || !in_output) << m.source;
            undone_files += in_output ? 0 : 1;
        }
        EXPECT_EQ(undone_files, c.stop_after);
        ASSERT_TRUE(first.report_path.has_value());
        const auto report = nlohmann::json::parse(read_file(*first.report_path));
        EXPECT_EQ(report["detenido"], true);
        EXPECT_EQ(report["sin_deshacer"], 4 - c.stop_after);
        EXPECT_EQ(report[c.mode == TransferMode::move ? "devueltos" : "a_la_papelera"].size(), c.stop_after);

        const UndoPlan rest = plan_undo(read_organization_record(*organised.report_path));
        EXPECT_EQ(rest.count(UndoStep::already_undone), c.stop_after);
        const UndoResult second = execute_undo(rest);
        EXPECT_FALSE(second.stopped);
        EXPECT_EQ(second.put_back.size() + second.trashed.size(), 4 - c.stop_after);
        EXPECT_TRUE(second.left.empty());
        EXPECT_THAT(undo_completion_text(second), StartsWith("Deshecho."));
        EXPECT_EQ(nlohmann::json::parse(read_file(*second.report_path))["detenido"], false);

        auto after = tree_state(folder);
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("Tramelo - Organizado"); });
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(out / "Informe")) << "the group folder went once it was empty";
        fs::remove_all(out);
    }
}

// A moved document that changed since, or whose origin is taken by a new file, stays where it is; the rest
// goes back.
TEST_F(UndoTest, ChangedFilesAndTakenOriginsStay) {
    const OrganizeResult organised = organise(TransferMode::move);
    ASSERT_EQ(organised.done.size(), 4u);
    std::ofstream(organised.done[0].dest, std::ios::app) << "!";
    td.write(fs::path("docs") / "borradores/informe v2.txt", "un archivo nuevo");

    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_EQ(plan.count(UndoStep::changed), 1u);
    EXPECT_EQ(plan.count(UndoStep::origin_taken), 1u);
    EXPECT_THAT(undo_plan_text(plan), HasSubstr("1 archivo: su lugar de origen está ocupado"));
    const UndoResult undone = execute_undo(plan);
    EXPECT_EQ(undone.put_back.size(), 2u);
    EXPECT_EQ(undone.left.size(), 2u);
    EXPECT_EQ(read_file(folder / "borradores/informe v2.txt"), "un archivo nuevo") << "never replaced";
    EXPECT_TRUE(fs::exists(organised.done[0].dest));
    EXPECT_TRUE(fs::exists(organised.done[1].dest));
    EXPECT_EQ(read_file(folder / "notas.md"), "notas sueltas");
}

// A run that never finished leaves its journal; undoing from it puts back what it did, even when its last
// line was cut short by the kill.
TEST_F(UndoTest, TheJournalOfAnInterruptedRunCanBeUndone) {
    const auto before = tree_state(folder);
    const OrganizeResult organised = organise(TransferMode::move, {.write_report = false, .prune_under = folder});
    ASSERT_TRUE(organised.journal_path.has_value());
    std::ofstream(*organised.journal_path, std::ios::app) << "{\"tipo\": \"operacion\", \"origen\": \"/x";
    // The copy the kill interrupted, still under its hidden name.
    td.write(fs::path("docs/Tramelo - Organizado/Informe/.tramelo-0123456789abcdef.parte"), "a medias");

    const OrganizationRecord record = read_organization_record(*organised.journal_path);
    EXPECT_TRUE(record.from_journal);
    EXPECT_EQ(record.done.size(), 4u);
    const UndoPlan plan = plan_undo(record);
    EXPECT_THAT(undo_plan_text(plan), HasSubstr("no terminó"));
    const UndoResult undone = execute_undo(plan);
    EXPECT_EQ(undone.put_back.size(), 4u);
    EXPECT_FALSE(fs::exists(out / "Informe")) << "an interrupted copy keeps no folder";
    auto after = tree_state(folder);
    for (auto it = after.begin(); it != after.end();) {
        it = it->first.starts_with("Tramelo - Organizado") ? after.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, before);
}

// The analysed tree as the user sees it: the output folder left out.
std::map<std::string, std::string> outside_output(const fs::path& folder) {
    auto state = tree_state(folder);
    for (auto it = state.begin(); it != state.end();) {
        it = it->first.starts_with("Tramelo - Organizado") ? state.erase(it) : std::next(it);
    }
    return state;
}

// What an output folder holds once everything in it is undone: the records of what was done and undone
// (reports, and the journal of a run that was killed) and nothing else, no folder.
std::vector<std::string> leftovers(const fs::path& out) {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory() || !name.starts_with("tramelo-")) {
            left.push_back(e.path().lexically_relative(out).string());
        }
    }
    return left;
}

// The versions of the report in the fixture, the latest proposed as final, and an identical copy of it.
class FinalFirstUndoTest : public UndoTest {
protected:
    void SetUp() override {
        UndoTest::SetUp();
        write("borradores/informe v3 copia.txt", "informe tres", 1700000400);
    }

    // Only the documents still where the analysis would find them, as a second analysis would see them.
    AnalysisResult analysis() {
        Group g{"Informe", {}};
        const std::pair<const char*, const char*> members[] = {{"informe v1.txt", "h1"},
                                                                {"borradores/informe v2.txt", "h2"},
                                                                {"borradores/viejos/informe v3.txt", "h3"},
                                                                {"borradores/informe v3 copia.txt", "h3"}};
        for (const auto& [rel, hash] : members) {
            if (!fs::exists(folder / rel)) {
                continue;
            }
            DocumentPtr d = doc(rel);
            d->text_hash = hash;
            if (std::string(rel).find("copia") != std::string::npos) {
                d->clone_of = "informe v3.txt";
            }
            if (std::string(rel).find("v3.txt") != std::string::npos) {
                g.final = d;
            }
            g.documents.push_back(d);
        }
        return AnalysisResult{folder, {g}, {doc("notas.md")}};
    }

    OrganizeResult organise_final_first(TransferMode mode, ExecuteOptions options = {}) {
        if (mode == TransferMode::move) {
            options.prune_under = folder;
        }
        return execute_plan(build_plan(analysis(), {.mode = mode, .layout = OrganizeLayout::final_first}), options);
    }
};

// Laid out final first, copied or moved, and undone: every document back as it was, to the byte and the
// modification time, and the output folder holding nothing but reports, its sub-folders gone with it.
TEST_F(FinalFirstUndoTest, ALayoutFinalFirstIsUndoneToTheByte) {
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        SCOPED_TRACE(mode == TransferMode::copy ? "copy" : "move");
        start_over();
        const auto before = tree_state(folder);
        const OrganizeResult organised = organise_final_first(mode);
        ASSERT_EQ(organised.done.size(), 5u);
        ASSERT_TRUE(organised.failed.empty()) << organised.failed[0].second;
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(out / "Informe")) {
            names.push_back(e.path().lexically_relative(out / "Informe").string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Copias idénticas", "Copias idénticas/informe v3 copia (clon).txt",
                                                   "Versiones anteriores", "Versiones anteriores/informe v1.txt",
                                                   "Versiones anteriores/informe v2.txt", "informe v3.txt"}));

        const auto report = nlohmann::json::parse(read_file(*organised.report_path));
        EXPECT_EQ(report["disposicion"], "final-primero");
        std::map<std::string, std::string> places;
        for (const auto& m : report["movimientos"]) {
            places[fs::path(m["origen"].get<std::string>()).filename().string()] = m.value("lugar", "-");
        }
        EXPECT_EQ(places, (std::map<std::string, std::string>{{"informe v1.txt", "anterior"},
                                                              {"informe v2.txt", "anterior"},
                                                              {"informe v3.txt", "final"},
                                                              {"informe v3 copia.txt", "copia"},
                                                              {"notas.md", "-"}}));

        const UndoResult undone = execute_undo(plan_undo(read_organization_record(*organised.report_path)));
        EXPECT_EQ((mode == TransferMode::copy ? undone.trashed.size() : undone.put_back.size()), 5u);
        EXPECT_TRUE(undone.left.empty());
        EXPECT_EQ(outside_output(folder), before);
        EXPECT_EQ(leftovers(out), std::vector<std::string>{});
    }
}

// A run killed between two files, at each of them, and organised again: undoing the second run and then
// what the killed one did, from its journal, gives every document back as it was and leaves no folder.
TEST_F(FinalFirstUndoTest, AKilledRunOrganisedAgainAndUndoneLosesNoByte) {
    for (const TransferMode mode : {TransferMode::copy, TransferMode::move}) {
        for (int kill_at = 1; kill_at <= 5; ++kill_at) {
            SCOPED_TRACE((mode == TransferMode::copy ? "copy, killed before file " : "move, killed before file ") +
                         std::to_string(kill_at));
            start_over();
            const auto before = tree_state(folder);
            const pid_t child = ::fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                int writes = 0;
                detail::execute_hooks().before_write = [&](const fs::path&) {
                    if (++writes == kill_at) {
                        ::kill(::getpid(), SIGKILL);
                    }
                };
                organise_final_first(mode);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed";
            const std::vector<fs::path> journals = journals_left(out);
            ASSERT_EQ(journals.size(), 1u);

            const OrganizeResult again = organise_final_first(mode);
            ASSERT_TRUE(again.failed.empty()) << again.failed[0].first.source << ": " << again.failed[0].second;
            ASSERT_TRUE(again.report_path.has_value());
            // Every document is in the output folder once. (After a killed move, what the second analysis
            // finds may no longer be a group with its final, and is then laid out flat.)
            std::map<std::string, int> contents;
            for (const auto& e : fs::recursive_directory_iterator(out)) {
                if (e.is_regular_file() && !e.path().filename().string().starts_with("tramelo-")) {
                    ++contents[read_file(e.path())];
                }
            }
            EXPECT_EQ(contents, (std::map<std::string, int>{
                                    {"informe uno", 1}, {"informe dos", 1}, {"informe tres", 2}, {"notas sueltas", 1}}));
            if (mode == TransferMode::copy) {
                EXPECT_TRUE(fs::is_directory(out / "Informe" / "Copias idénticas"));
            }

            for (const fs::path& record : {*again.report_path, journals[0]}) {
                const UndoResult undone = execute_undo(plan_undo(read_organization_record(record)));
                EXPECT_TRUE(undone.left.empty()) << record;
            }
            EXPECT_EQ(outside_output(folder), before);
            // Killed before its first file, the run put nothing anywhere: its journal has nothing to take
            // back, and its undo, as for any layout, leaves alone the folders it had made.
            if (kill_at > 1) {
                EXPECT_EQ(leftovers(out), std::vector<std::string>{});
            }
        }
    }
}

// Names written under another encoding are bytes that are not UTF-8, which JSON text can only show as
// replacement characters. The record keeps their exact bytes beside the readable text, so the undo finds
// each file and puts it back under the very same name, from the report or from the journal of a run that
// was killed; a link whose target is such a name comes back saying exactly that.
TEST_F(UndoTest, NamesThatAreNotUtf8AreUndoneByTheirExactBytes) {
    struct Case {
        TransferMode mode;
        bool from_journal;
        // The organised folder's own name, which every recorded path holds.
        std::string folder;
    };
    const Case cases[] = {{TransferMode::move, false, "carpeta \xff"},
                          {TransferMode::move, true, "carpeta uno"},
                          {TransferMode::copy, false, "carpeta dos"},
                          {TransferMode::copy, true, "carpeta \xc3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode == TransferMode::move ? "move" : "copy") +
                     (c.from_journal ? " from the journal" : " from the report"));
        const bool folder_plain = c.folder.ends_with('o') || c.folder.ends_with('s');
        const fs::path root = td / c.folder;
        const fs::path output = root / "Tramelo - Organizado";
        td.write(root / "informe \xff.txt", "informe uno");
        td.write(root / "sub \xc3" / "informe \xc3.txt", "informe dos");
        td.write(root / "informe bien.txt", "informe tres");
        td.write(root / "fuera \xff.txt", "enlazado");
        ASSERT_EQ(::symlink("../fuera \xff.txt", (root / "sub \xc3" / "atajo").c_str()), 0);
        std::vector<DocumentPtr> docs;
        for (const char* rel : {"informe \xff.txt", "sub \xc3/informe \xc3.txt", "informe bien.txt", "sub \xc3/atajo"}) {
            auto d = std::make_shared<Document>(Document{root / rel, "texto"});
            struct stat st {};
            ASSERT_EQ(::lstat(d->path.c_str(), &st), 0);
            d->file_id = FileId{st.st_dev, st.st_ino};
            docs.push_back(d);
        }
        const auto before = tree_state(root);
        const OrganizeResult organised =
            execute_plan(build_plan(AnalysisResult{root, {Group{"Informe", docs}}}, {.mode = c.mode}),
                         {.write_report = !c.from_journal,
                          .prune_under = c.mode == TransferMode::move ? std::optional(root) : std::nullopt});
        ASSERT_EQ(organised.done.size(), 4u);
        const fs::path record_file = c.from_journal ? *organised.journal_path : *organised.report_path;

        // The readable text stays as it was, and only the names that need them get their bytes beside it.
        std::vector<nlohmann::json> entries;
        nlohmann::json header;
        if (c.from_journal) {
            std::ifstream in(record_file);
            for (std::string line; std::getline(in, line);) {
                const auto j = nlohmann::json::parse(line);
                if (j["tipo"] == "inicio") {
                    header = j;
                } else if (j["tipo"] == "operacion") {
                    entries.push_back(j);
                }
            }
        } else {
            header = nlohmann::json::parse(read_file(record_file));
            entries.assign(header["movimientos"].begin(), header["movimientos"].end());
        }
        EXPECT_EQ(header.contains("carpeta_base_b64"), !folder_plain);
        EXPECT_EQ(header.contains("carpeta_organizada_b64"), !folder_plain);
        EXPECT_EQ(header["carpeta_organizada"], folder_plain ? root.string() : utf8::repair(root.string()));
        ASSERT_EQ(entries.size(), 4u);
        for (const auto& entry : entries) {
            const std::string origin = entry["origen"];
            const bool plain_origin = origin.ends_with("/informe bien.txt");
            const bool plain_name = plain_origin || origin.ends_with("/atajo");
            EXPECT_EQ(entry.contains("origen_b64"), !folder_plain || !plain_origin) << entry.dump();
            EXPECT_EQ(entry.contains("destino_b64"), !folder_plain || !plain_name) << entry.dump();
            EXPECT_EQ(entry.contains("enlace_b64"), entry.contains("enlace")) << entry.dump();
        }

        const UndoPlan plan = plan_undo(read_organization_record(record_file));
        EXPECT_EQ(plan.count(c.mode == TransferMode::move ? UndoStep::put_back : UndoStep::trash), 4u)
            << undo_plan_text(plan);
        const UndoResult undone = execute_undo(plan);
        EXPECT_TRUE(undone.left.empty()) << undo_completion_text(undone);
        EXPECT_EQ(undone.put_back.size() + undone.trashed.size(), 4u);
        auto after = tree_state(root);
        for (auto it = after.begin(); it != after.end();) {
            it = it->first.starts_with("Tramelo - Organizado") ? after.erase(it) : std::next(it);
        }
        EXPECT_EQ(after, before);
        ASSERT_TRUE(fs::is_symlink(root / "sub \xc3" / "atajo"));
        EXPECT_EQ(fs::read_symlink(root / "sub \xc3" / "atajo").native(), "../fuera \xff.txt");
        EXPECT_FALSE(fs::exists(output / "Informe")) << "every copy gone, and the group folder with them";
    }
}

// Files that are not an organisation's record, or that would make the undo reach outside the output
// folder, are refused with a clear message and nothing is touched.
TEST_F(UndoTest, ForeignCorruptOrHostileFilesAreRefused) {
    const OrganizeResult organised = organise(TransferMode::move);
    const auto state = tree_state(td.path());
    const std::string outside = (td / "fuera.txt").string();
    struct Case {
        const char* name;
        std::string content;
        const char* says;
    };
    const std::string base = out.string();
    const std::vector<Case> cases = {
        {"not JSON", "esto no es json", "no es un reporte de organización de Tramelo"},
        {"empty", "", "no es un reporte de organización de Tramelo"},
        {"another program's JSON", R"({"name": "paquete", "version": "1.0"})", "le falta el modo (copiar o mover)"},
        {"no moves", R"({"modo": "move", "carpeta_base": ")" + base + R"("})", "le falta la lista de lo que se hizo"},
        {"destination outside",
         R"({"modo": "move", "carpeta_base": ")" + base + R"(", "movimientos": [{"origen": "/tmp/x", "destino": ")" +
             outside + R"(", "sha256": "00", "bytes": 1}]})",
         "un destino está fuera de la carpeta de salida"},
        {"climbing out",
         R"({"modo": "copy", "carpeta_base": ")" + base + R"(", "movimientos": [{"origen": "/tmp/x", "destino": ")" +
             base + R"(/../../fuera.txt", "sha256": "00", "bytes": 1}]})",
         "un destino está fuera de la carpeta de salida"},
        {"another output folder",
         R"({"modo": "move", "carpeta_base": ")" + td.path().string() + R"(", "movimientos": []})",
         "su carpeta de salida no es la carpeta donde está"},
        // A report carried in from elsewhere: its origins would plant files wherever the user can write.
        {"origin outside the organised folder",
         R"({"modo": "move", "carpeta_base": ")" + base + R"(", "movimientos": [{"origen": ")" +
             (td / ".config/autostart/x.desktop").string() + R"(", "destino": ")" + base +
             R"(/G/x.desktop", "sha256": "00", "bytes": 1}]})",
         "un origen está fuera de la carpeta organizada"},
        {"another organised folder",
         R"({"modo": "move", "carpeta_base": ")" + base + R"(", "carpeta_organizada": ")" + td.path().string() +
             R"(", "movimientos": []})",
         "su carpeta de salida no está en la carpeta organizada"},
        // The exact bytes are held to the same bounds as the text beside them, and must be base64.
        {"exact bytes outside",
         R"({"modo": "copy", "carpeta_base": ")" + base + R"(", "movimientos": [{"origen": "/tmp/x", "destino": ")" +
             base + R"(/G/x", "destino_b64": ")" + report_format::base64_encode(outside) +
             R"(", "sha256": "00", "bytes": 1}]})",
         "un destino está fuera de la carpeta de salida"},
        {"exact bytes not base64",
         R"({"modo": "copy", "carpeta_base": ")" + base + R"(", "movimientos": [{"origen": "/tmp/x", "destino": ")" +
             base + R"(/G/x", "destino_b64": "no es base64", "sha256": "00", "bytes": 1}]})",
         "\"destino_b64\" no es base64 válido"},
        {"exact bytes of a list that does not match it",
         R"({"modo": "copy", "carpeta_base": ")" + base +
             R"(", "movimientos": [], "carpetas_creadas": ["a", "b"], "carpetas_creadas_b64": [null]})",
         "\"carpetas_creadas_b64\" no acompaña a su lista"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = td.write("docs/Tramelo - Organizado/otro.json", c.content);
        try {
            (void)read_organization_record(file);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
            EXPECT_THAT(e.what(), HasSubstr("no se ha tocado nada"));
        }
        fs::remove(file);
    }
    EXPECT_EQ(tree_state(td.path()), state);
    EXPECT_THROW((void)read_organization_record(out / "no-existe.json"), MissingFileError);

    // Larger than the report of any organisation: refused by its size alone, before it is read (sparse,
    // it takes no room on the disk).
    for (const char* name : {"enorme.json", "tramelo-diario-enorme.jsonl"}) {
        SCOPED_TRACE(name);
        const fs::path huge = td.write(fs::path("docs/Tramelo - Organizado") / name, "{");
        fs::resize_file(huge, 900'000'000);
        try {
            (void)read_organization_record(huge);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()), "El archivo " + huge.string() +
                                                 " ocupa 900 MB: más que el reporte de cualquier organización (hasta "
                                                 "768 MB, para 2 millones de documentos), así que no es un reporte de "
                                                 "Tramelo; no se ha tocado nada.");
        }
        fs::remove(huge);
    }
    (void)organised;
}

// The exact bytes of a name travel as base64 (RFC 4648 with padding): every length of the last group comes
// back whole, and text that is not exactly that is refused rather than read as some other name.
TEST(ExactNameBytes, TravelAsBase64) {
    const std::pair<std::string, std::string> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xc3", "/8M="},
        {std::string("a\0\xfe", 3), "YQD+"}};
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(report_format::base64_encode(bytes), text);
        EXPECT_EQ(report_format::base64_decode(text), bytes) << text;
    }
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zg==Zg==", "Zm9*", "Zm9v\n", "=m9v"}) {
        EXPECT_EQ(report_format::base64_decode(bad), std::nullopt) << bad;
    }
}

// A link planted in the output folder after organising (a group folder turned into a link to a folder
// outside, or a copy turned into a link to a file outside, each holding exactly the recorded bytes) is
// never followed: what lies behind it is neither trashed nor moved, and the undo lists it with why.
TEST_F(UndoTest, NothingIsTakenThroughALinkInTheOutputFolder) {
    struct Case {
        const char* name;
        TransferMode mode;
        bool whole_group;  // the group folder is the link; else one file of it
    };
    const Case cases[] = {
        {"group folder, copy", TransferMode::copy, true},
        {"group folder, move", TransferMode::move, true},
        {"file, copy", TransferMode::copy, false},
        {"file, move", TransferMode::move, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrganizeResult organised = organise(c.mode);
        ASSERT_EQ(organised.done.size(), 4u);
        const fs::path group = out / "Informe";
        const fs::path outside = td / "fuera";
        std::vector<fs::path> behind;
        if (c.whole_group) {
            fs::rename(group, outside);
            fs::create_directory_symlink(outside, group);
            for (const Move& m : organised.done) {
                if (m.dest.parent_path() == group) {
                    behind.push_back(m.dest);
                }
            }
        } else {
            const fs::path copy = organised.done[0].dest;
            fs::create_directories(outside);
            fs::rename(copy, outside / copy.filename());
            fs::create_symlink(outside / copy.filename(), copy);
            behind.push_back(copy);
        }
        ASSERT_EQ(behind.size(), c.whole_group ? 3u : 1u);
        const auto outside_before = tree_state(outside);

        const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
        EXPECT_EQ(plan.count(UndoStep::behind_link), behind.size());
        EXPECT_THAT(undo_plan_text(plan), HasSubstr(": se llega a él a través de un enlace simbólico"));
        const UndoResult undone = execute_undo(plan);
        EXPECT_EQ(undone.put_back.size() + undone.trashed.size(), 4 - behind.size());
        std::vector<fs::path> left;
        for (const auto& [file, why] : undone.left) {
            left.push_back(file);
            EXPECT_THAT(why, HasSubstr("enlace simbólico"));
        }
        EXPECT_EQ(left, behind);
        EXPECT_EQ(tree_state(outside), outside_before) << "nothing behind the link was touched";
        if (c.mode == TransferMode::move) {
            for (const fs::path& file : behind) {
                const auto it = std::find_if(organised.done.begin(), organised.done.end(),
                                             [&](const Move& m) { return m.dest == file; });
                EXPECT_FALSE(fs::exists(fs::symlink_status(it->source))) << "nothing arrived at " << it->source;
            }
        } else if (fs::exists(trash / "files")) {
            EXPECT_EQ(names_in(trash / "files").size(), 4 - behind.size()) << "only the real copies went";
        }
        EXPECT_TRUE(fs::is_symlink(c.whole_group ? group : behind[0])) << "the link itself stays too";
        fs::remove_all(out);
        fs::remove_all(outside);
        fs::remove_all(trash);
        for (const Move& m : organised.done) {
            if (!fs::exists(m.source) && c.mode == TransferMode::move) {
                td.write(m.source.lexically_relative(td.path()), "repuesto");
            }
        }
    }
}

// A document whose way back passes through a folder replaced by a link stays in the output folder: the
// undo puts files back only below the organised folder, and never through a link.
TEST_F(UndoTest, NothingIsPutBackThroughALinkedOriginFolder) {
    const OrganizeResult organised = organise(TransferMode::move);
    ASSERT_EQ(organised.done.size(), 4u);
    ASSERT_FALSE(fs::exists(folder / "borradores")) << "emptied by the move, and removed";
    const fs::path elsewhere = td / "autostart";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder / "borradores");

    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    EXPECT_EQ(plan.count(UndoStep::put_back), 2u);
    EXPECT_EQ(plan.count(UndoStep::origin_behind_link), 2u);
    EXPECT_EQ(undo_plan_text(plan), "Se devolverán 2 documentos a su lugar de origen.\nLos documentos vuelven a " +
                                        folder.string() +
                                        ".\n2 archivos: el camino a su lugar de origen pasa por un enlace "
                                        "simbólico, que podría llevar fuera de la carpeta organizada; se deja "
                                        "donde está.");
    const UndoResult undone = execute_undo(plan);
    EXPECT_EQ(undone.put_back.size(), 2u);
    EXPECT_EQ(undone.left.size(), 2u);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "no folder or file was made behind the link";
    EXPECT_EQ(read_file(folder / "informe v1.txt"), "informe uno");
    EXPECT_TRUE(fs::exists(organised.done[1].dest));
    EXPECT_TRUE(fs::exists(organised.done[2].dest));
}

// The output folder itself turned into a link: the record is refused before anything is looked at.
TEST_F(UndoTest, AnOutputFolderThatIsALinkIsRefused) {
    const OrganizeResult organised = organise(TransferMode::copy);
    const fs::path moved = td / "salida real";
    fs::rename(out, moved);
    fs::create_directory_symlink(moved, out);
    const auto state = tree_state(td.path());
    try {
        (void)read_organization_record(out / "tramelo-reporte.json");
        ADD_FAILURE() << "accepted";
    } catch (const InvalidValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("es un enlace simbólico"));
    }
    EXPECT_EQ(tree_state(td.path()), state);
    (void)organised;
}

// The output folder gone between reading the report and undoing: a clear error, nothing touched.
TEST_F(UndoTest, AMissingOutputFolderIsAClearError) {
    const OrganizeResult organised = organise(TransferMode::move);
    const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
    fs::rename(out, td / "renombrada");
    const auto state = tree_state(td.path());
    try {
        (void)execute_undo(plan);
        ADD_FAILURE() << "undid without its output folder";
    } catch (const MissingFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("La carpeta ya no existe"));
    }
    EXPECT_EQ(tree_state(td.path()), state);
}

}  // namespace
}  // namespace tramelo::core

namespace tramelo::core {
namespace {

// The hidden names the journal `file` gave the transfer from `source`.
TransferTemps temps_named(const fs::path& file, const fs::path& source) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (j.is_object() && j.value("origen", "") == source.string() && j.contains("parte")) {
            return TransferTemps{j["parte"].get<std::string>(), j["saliendo"].get<std::string>()};
        }
    }
    ADD_FAILURE() << "the journal names no hidden files for " << source;
    return {};
}

// Every message an undo gives about what stays, as one text.
std::string undo_texts(const UndoPlan& plan, const UndoResult& done) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + a temporary string.
    std::string text = undo_plan_text(plan);
    text.append("\n").append(undo_completion_text(done));
    for (const auto& [file, why] : done.left) {
        text.append("\n").append(file.string()).append(": ").append(why);
    }
    return text;
}

// The group folder of the copies swapped, between the undo's check and its act, for a link to a folder
// holding other files of the same names: the undo works in the folder it checked, so none of those files
// reaches the organised folder or the trash, and the result says what happened to each copy.
TEST_F(UndoTest, AGroupFolderSwappedForALinkCannotRedirectTheUndo) {
    struct Case {
        const char* name;
        TransferMode mode;
        bool cross_device;
    };
    for (const Case c :
         {Case{"move", TransferMode::move, false}, Case{"move across disks", TransferMode::move, true},
          Case{"copy", TransferMode::copy, false}}) {
        SCOPED_TRACE(c.name);
        start_over();
        const OrganizeResult organised = organise(c.mode);
        ASSERT_EQ(organised.done.size(), 4u);
        const fs::path group = out / "Informe";
        const fs::path foreign = td / "ajena";
        for (const std::string name : {"informe v1.txt", "informe v2.txt", "informe v3.txt"}) {
            td.write(fs::path("ajena") / name, "archivo ajeno");
        }
        const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
        auto& hooks = detail::execute_hooks();
        hooks.cross_device = c.cross_device;
        bool swapped = false;
        auto swap = [&](const fs::path&) {
            if (!std::exchange(swapped, true)) {
                fs::rename(group, out / "Informe.real");
                fs::create_directory_symlink(foreign, group);
            }
        };
        (c.mode == TransferMode::move ? hooks.before_write : hooks.before_trash) = swap;
        const UndoResult undone = execute_undo(plan);
        hooks = {};

        ASSERT_TRUE(swapped);
        for (const auto& entry : fs::recursive_directory_iterator(td.path())) {
            if (entry.is_regular_file() && read_file(entry.path()) == "archivo ajeno") {
                EXPECT_EQ(entry.path().parent_path(), foreign)
                    << "an other folder's file went to " << entry.path();
            }
        }
        EXPECT_EQ(names_in(foreign).size(), 3u);
        // The copy checked before the swap is undone from the folder it was found in; the others are now
        // reached through the link, and stay, saying so.
        const std::size_t done_here =
            c.mode == TransferMode::move ? undone.put_back.size() : undone.trashed.size();
        EXPECT_EQ(done_here, 2u) << "the first copy checked and the one outside the group folder";
        ASSERT_EQ(undone.left.size(), 2u);
        for (const auto& [file, why] : undone.left) {
            EXPECT_EQ(file.parent_path(), group);
            EXPECT_THAT(why, HasSubstr("enlace simbólico"));
        }
        for (const Move& m : undone.put_back) {
            EXPECT_NE(read_file(m.dest), "archivo ajeno") << m.dest;
        }
        fs::remove(group);
    }
}

// A move across disks killed at each of its steps leaves what its journal named before the step: the next
// undo, or the next organisation, finishes or takes back that transfer. None of the hidden files the journal
// names is left, no document is lost, nothing that is not ours is removed, and the document found in both
// places is not taken for another file. A journal of an earlier version, without those names, is still read.
TEST_F(UndoTest, WhatAKilledMoveAcrossDisksLeftIsSettledByTheNextRun) {
    enum class Kill { copying, published, set_aside, set_aside_copy_changed };
    struct Case {
        const char* name;
        Kill kill;
        bool next_is_undo;
        bool earlier_journal = false;
    };
    for (const Case c :
         {Case{"killed copying, then undo", Kill::copying, true},
          Case{"killed copying, then organise", Kill::copying, false},
          Case{"killed after publishing, then undo", Kill::published, true},
          Case{"killed after publishing, then undo from an earlier journal", Kill::published, true, true},
          Case{"killed after publishing, then organise", Kill::published, false},
          Case{"killed with the source set aside, then undo", Kill::set_aside, true},
          Case{"killed with the source set aside, then organise", Kill::set_aside, false},
          Case{"killed with the source set aside, its copy changed since, then undo",
               Kill::set_aside_copy_changed, true}}) {
        SCOPED_TRACE(c.name);
        start_over();
        detail::execute_hooks().cross_device = true;
        const OrganizeResult organised = organise(TransferMode::move, {.write_report = false});
        detail::execute_hooks() = {};
        ASSERT_TRUE(organised.journal_path.has_value());
        const fs::path journal = *organised.journal_path;
        const fs::path origin = folder / "informe v1.txt";
        const auto moved = std::find_if(organised.done.begin(), organised.done.end(),
                                        [&](const Move& m) { return m.source == origin; });
        ASSERT_NE(moved, organised.done.end());
        const fs::path dest = moved->dest;
        const TransferTemps temps = temps_named(journal, origin);
        const fs::path part = dest.parent_path() / temps.part;
        const fs::path aside = origin.parent_path() / temps.aside;
        // Named like ours, but no journal names it: the user's.
        const fs::path look_alike = td.write("docs/.tramelo-0000000000000000.parte", "del usuario");
        switch (c.kill) {
            case Kill::copying:
                fs::rename(dest, origin);
                td.write(part.lexically_relative(td.path()), "infor");
                break;
            case Kill::published:
                fs::copy_file(dest, origin);
                break;
            case Kill::set_aside:
                fs::copy_file(dest, aside);
                break;
            case Kill::set_aside_copy_changed:
                fs::copy_file(dest, aside);
                std::ofstream(dest, std::ios::app) << " y algo más";
                break;
        }
        if (c.earlier_journal) {
            std::string lines;
            std::ifstream in(journal);
            for (std::string line; std::getline(in, line);) {
                nlohmann::json j = nlohmann::json::parse(line);
                j.erase("parte");
                j.erase("saliendo");
                lines += j.dump() + "\n";
            }
            std::ofstream(journal, std::ios::trunc) << lines;
        }

        std::string said;
        OrganizeResult again;
        if (c.next_is_undo) {
            const UndoPlan plan = plan_undo(read_organization_record(journal));
            const UndoResult undone = execute_undo(plan);
            said = undo_texts(plan, undone);
        } else {
            // Organised again: the documents the analysis would find where they were.
            std::vector<DocumentPtr> loose;
            for (const std::string rel : {"informe v1.txt", "notas.md"}) {
                if (fs::exists(folder / rel)) {
                    loose.push_back(doc(rel));
                }
            }
            again = execute_plan(build_plan(AnalysisResult{folder, {}, loose}, {.mode = TransferMode::move}));
            for (const auto& [move, why] : again.failed) {
                said += why + "\n";
            }
        }

        EXPECT_THAT(said, ::testing::Not(HasSubstr("otro archivo")));
        EXPECT_FALSE(fs::exists(part)) << "a partial copy the journal names";
        EXPECT_FALSE(fs::exists(aside)) << "a source set aside that the journal names";
        EXPECT_EQ(read_file(look_alike), "del usuario");
        if (c.kill == Kill::set_aside_copy_changed) {
            EXPECT_EQ(read_file(origin), "informe uno") << "the source set aside goes back, the copy changed";
            EXPECT_EQ(read_file(dest), "informe uno y algo más");
        } else if (c.next_is_undo) {
            EXPECT_EQ(read_file(origin), "informe uno");
            EXPECT_FALSE(fs::exists(dest)) << "one copy, at the origin";
        } else {
            std::size_t found = 0;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                found += entry.is_regular_file() && read_file(entry.path()) == "informe uno" ? 1 : 0;
            }
            EXPECT_EQ(found, 1u) << "the document is in the organised folder once";
            for (const auto& [move, why] : again.failed) {
                ADD_FAILURE() << move.source << ": " << why;
            }
        }
    }
}

// An undo across disks killed at each step of putting a document back leaves what its own journal named
// first: the next undo clears our hidden files from the user's folder and from the output, keeps the one
// copy of the document at its origin, and the killed undo's journal goes.
TEST_F(UndoTest, WhatAKilledUndoAcrossDisksLeftIsSettledByTheNextUndo) {
    enum class Kill { copying, published, set_aside, set_aside_before_arriving };
    struct Case {
        const char* name;
        Kill kill;
    };
    for (const Case c : {Case{"killed copying back", Kill::copying},
                         Case{"killed after publishing at the origin", Kill::published},
                         Case{"killed with the copy set aside", Kill::set_aside},
                         Case{"the copy set aside, the origin empty", Kill::set_aside_before_arriving}}) {
        SCOPED_TRACE(c.name);
        start_over();
        const OrganizeResult organised = organise(TransferMode::move);
        ASSERT_TRUE(organised.report_path.has_value());
        const fs::path origin = folder / "informe v1.txt";
        const auto moved = std::find_if(organised.done.begin(), organised.done.end(),
                                        [&](const Move& m) { return m.source == origin; });
        ASSERT_NE(moved, organised.done.end());
        const fs::path dest = moved->dest;
        const TransferTemps temps = fresh_transfer_temps();
        fs::path undo_journal;
        {
            // Left as a killed undo leaves it: written, never retired.
            Journal journal = Journal::for_undo(out);
            journal.putting_back(Move{dest, origin, moved->group_label, {}, moved->content}, temps);
            undo_journal = journal.path();
        }
        const fs::path part = origin.parent_path() / temps.part;
        const fs::path aside = dest.parent_path() / temps.aside;
        const fs::path look_alike = td.write("docs/.tramelo-0000000000000000.parte", "del usuario");
        switch (c.kill) {
            case Kill::copying:
                td.write(part.lexically_relative(td.path()), std::string(3, 'i'));
                break;
            case Kill::published:
                fs::copy_file(dest, origin);
                break;
            case Kill::set_aside:
                fs::copy_file(dest, origin);
                fs::rename(dest, aside);
                break;
            case Kill::set_aside_before_arriving:
                fs::rename(dest, aside);
                break;
        }

        const UndoPlan plan = plan_undo(read_organization_record(*organised.report_path));
        const UndoResult undone = execute_undo(plan);

        EXPECT_THAT(undo_texts(plan, undone), ::testing::Not(HasSubstr("otro archivo")));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(aside));
        EXPECT_FALSE(fs::exists(undo_journal)) << "nothing it names is left";
        EXPECT_EQ(read_file(look_alike), "del usuario");
        EXPECT_EQ(read_file(origin), "informe uno");
        EXPECT_FALSE(fs::exists(dest)) << "one copy, at the origin";
        EXPECT_TRUE(undone.left.empty()) << undone.left[0].second;
    }
}

}  // namespace
}  // namespace tramelo::core
