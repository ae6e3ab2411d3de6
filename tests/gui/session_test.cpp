// The window's session on its own, without a widget: what each operation leaves behind, and what it refuses
// while another runs or after the documents have moved.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/session.hpp"
#include "tramelo/gui/worker.hpp"

namespace tramelo::gui {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

// Waits on threads are bounded generously: they only stop a broken test from hanging, and measure nothing.
constexpr int WAIT_MS = 20000;

// Two files are written from this text, the second with one sentence appended, next to an
// unrelated recipe. The analysis at 0.9 is expected to produce exactly one group.
const std::string CONTRACT =
    "Contrato de alquiler de vivienda entre Ana Perez y Luis Gomez. El arrendatario pagara una renta mensual "
    "de ochocientos euros el primer dia de cada mes. La fianza sera de dos mensualidades y se devolvera al "
    "terminar. El contrato tiene una duracion de un ano prorrogable por periodos iguales.";
const std::string RECIPE =
    "Receta de tortilla de patatas: pelar las patatas, freirlas con cebolla y mezclar con huevo batido.";

// Each test starts with a fresh temporary folder of three documents and a session whose signals
// are recorded into the fields below. Tests can therefore check what a run emitted once settle()
// has returned.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Worker hooks are shared by the whole process. They are cleared here and again in
        // TearDown so a hook installed by one test cannot block or disturb the next.
        detail::worker_hooks() = {};
        dir.write("contrato v1.txt", CONTRACT);
        dir.write("contrato v2.txt", CONTRACT + " Firmado en Madrid.");
        dir.write("receta.txt", RECIPE);
        QObject::connect(&session, &Session::ended, [this](Operation operation) { ended.push_back(operation); });
        QObject::connect(&session, &Session::failed, [this](Operation, const QString& message, bool stopped) {
            failures.push_back({message, stopped});
        });
        QObject::connect(&session, &Session::analysis_dropped, [this] { ++dropped; });
        // Only the latest plan is kept. check_undo reports its plan through this signal rather
        // than through its return value, which only says whether the check started.
        QObject::connect(&session, &Session::undo_planned, [this](const UndoPlanPtr& plan) { undo_plan = plan; });
    }
    void TearDown() override {
        // Releases any hook spinning on this flag, so a test that failed mid-run leaves no worker
        // blocked and the wait for the session to go idle can finish.
        release = true;
        ASSERT_TRUE(wait_for([this] { return !session.busy(); }, WAIT_MS));
        detail::worker_hooks() = {};
    }

    // Blocks until the running operation ends or WAIT_MS passes; a timeout aborts the calling test
    // through the ASSERT.
    void settle() { ASSERT_TRUE(wait_for([this] { return !session.busy(); }, WAIT_MS)); }

    // Analyses the folder with the TF-IDF engine, so that the outcome never depends on a model being here.
    void analyse() {
        session.choose_folder(dir.path());
        // Threshold 0.9 with both extra flags off is the configuration under which the fixture's
        // documents form one group.
        ASSERT_TRUE(session.analyse(0.9, false, false));
        settle();
        ASSERT_NE(session.result(), nullptr);
    }

    // stopped tells a failure caused by stopping the operation apart from one caused by an error.
    struct Failure {
        QString message;
        bool stopped;
    };

    testing::TempDir dir;
    Session session;
    std::vector<Operation> ended;
    std::vector<Failure> failures;
    int dropped = 0;
    UndoPlanPtr undo_plan;
    // Atomic because a worker hook reads it on the worker thread while the test thread sets it.
    std::atomic<bool> release{false};
};

TEST_F(SessionTest, AnAnalysisHoldsItsResultAndRefusesASecondStart) {
    // Analysis needs a chosen folder; before one is chosen it is refused outright and nothing
    // starts.
    EXPECT_FALSE(session.analyse(0.9, false, false)) << "no folder chosen yet";
    session.choose_folder(dir.path());
    ASSERT_TRUE(session.analyse(0.9, false, false));
    EXPECT_EQ(session.state().running, Operation::analysis);
    EXPECT_TRUE(session.busy());
    EXPECT_FALSE(session.analyse(0.9, false, false)) << "one operation at a time";
    // The refusal covers every operation, not only a second analysis, while one is running.
    EXPECT_FALSE(session.download_model());
    settle();
    EXPECT_EQ(ended, std::vector<Operation>{Operation::analysis});
    EXPECT_EQ(session.state().running, Operation::none);
    EXPECT_EQ(session.state().standing, Standing::analysed);
    ASSERT_NE(session.result(), nullptr);
    ASSERT_EQ(session.result()->groups.size(), 1u);
    EXPECT_TRUE(session.can_regroup());
    // A stricter threshold is accepted on the held result; at this point the result still
    // describes the folder.
    EXPECT_TRUE(session.regroup(0.99));
    EXPECT_TRUE(failures.empty());
}

// What organising leaves depends on how: copies leave the originals, so the same result can be organised
// again; a move takes them away, so it cannot until everything is put back. Either way re-grouping ends,
// and undo forgets the report it undid.
TEST_F(SessionTest, OrganisingAndUndoingLeaveTheirStanding) {
    struct Case {
        core::TransferMode mode;
        Standing after_organising;
    };
    const Case cases[] = {{core::TransferMode::copy, Standing::organised},
                          {core::TransferMode::move, Standing::moved}};
    // Copy and move run one after the other on the same fixture. Each pass undoes its organisation
    // and removes the output folder, so the move pass starts from the same three documents.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == core::TransferMode::copy ? "copy" : "move");
        analyse();
        core::PlanOptions options;
        options.mode = c.mode;
        QString refusal;
        // plan returns no value when it refuses, and it writes the reason into refusal, which is
        // printed if the assertion fails.
        std::optional<core::OrganizePlan> plan = session.plan(options, refusal);
        ASSERT_TRUE(plan.has_value()) << refusal.toStdString();
        ASSERT_TRUE(session.organise(std::move(*plan)));
        EXPECT_EQ(session.state().running, Operation::organisation);
        EXPECT_EQ(session.state().mode, c.mode);
        settle();
        EXPECT_EQ(session.state().standing, c.after_organising);
        EXPECT_TRUE(session.organised());
        // After a copy the originals are still there and can be organised again; after a move they
        // are not.
        EXPECT_EQ(session.can_organise(), c.mode == core::TransferMode::copy);
        ASSERT_TRUE(session.state().last_report.has_value());
        EXPECT_TRUE(fs::is_regular_file(*session.state().last_report));
        EXPECT_FALSE(session.can_regroup()) << "the result no longer describes the folder";
        EXPECT_FALSE(session.regroup(0.8));
        if (c.mode == core::TransferMode::move) {
            // Even an empty plan is refused once a move has taken the documents away.
            EXPECT_FALSE(session.organise(core::OrganizePlan{})) << "its documents have left";
        }

        // The undo check runs as an operation of its own. Its plan arrives through undo_planned
        // and is handed back to undo only after the check has settled.
        ASSERT_TRUE(session.check_undo(*session.state().last_report));
        settle();
        ASSERT_NE(undo_plan, nullptr);
        ASSERT_TRUE(undo_plan->has_work());
        ASSERT_TRUE(session.undo(std::move(*undo_plan)));
        settle();
        // Both modes end in the organised standing once undone, and the report is forgotten, so
        // the documents can be organised again.
        EXPECT_EQ(session.state().standing, Standing::organised) << "everything is back";
        EXPECT_TRUE(session.can_organise());
        EXPECT_FALSE(session.state().last_report.has_value());
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(fs::is_regular_file(dir / "contrato v1.txt"));
        // Clears the organised output folder so it does not remain in the folder analysed on the
        // next pass.
        fs::remove_all(dir / std::string(core::ORGANIZED_FOLDER_NAME));
    }
}

// Another folder chosen while one is analysed: the analysis is stopped, its outcome is dropped, and nothing of
// the previous folder stays held.
TEST_F(SessionTest, ChoosingAnotherFolderStopsAndDropsTheRunningAnalysis) {
    // A first analysis leaves a result held, so the test can show that choosing another folder
    // clears it.
    analyse();
    std::atomic<bool> held{false};
    // Holds the worker at its extracting phase until release is set. The second analysis is
    // therefore certainly still running when the folder changes.
    detail::worker_hooks().on_progress = [&](core::Phase phase, std::size_t, std::size_t) {
        if (phase == core::Phase::extracting) {
            held = true;
            while (!release) {
                QThread::msleep(1);
            }
        }
    };
    ASSERT_TRUE(session.analyse(0.9, false, false));
    ASSERT_TRUE(wait_for([&] { return held.load(); }, WAIT_MS));
    testing::TempDir other;
    // Choosing a folder mid-run asks the analysis to stop and clears the held result and standing
    // at once, without waiting for the worker.
    session.choose_folder(other.path());
    EXPECT_TRUE(session.stopping());
    EXPECT_EQ(session.result(), nullptr);
    EXPECT_EQ(session.state().standing, Standing::none);
    // Only now can the worker return from the hook and notice the stop request.
    release = true;
    settle();
    EXPECT_EQ(session.result(), nullptr);
    EXPECT_EQ(session.folder(), other.path());
    // The stopped run reports as one failure marked stopped, never as a dropped analysis, and the
    // session keeps the newly chosen folder.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].stopped);
    EXPECT_EQ(dropped, 0) << "a stopped analysis fails; it has nothing to drop";
}

TEST_F(SessionTest, APlanForAFolderThatIsGoneIsRefused) {
    analyse();
    // The folder disappears after the analysis, so the held result names documents that are no
    // longer there.
    fs::remove_all(dir.path());
    QString refusal;
    EXPECT_FALSE(session.plan(core::PlanOptions{}, refusal).has_value());
    // The refusal text is in Spanish and ends with the folder's path as to_qstring renders it.
    EXPECT_EQ(refusal, QStringLiteral("La carpeta ya no existe: ") + to_qstring(dir.path()));
}

}  // namespace
}  // namespace tramelo::gui
