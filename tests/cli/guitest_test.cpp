// The window smoke test as a packaged build runs it: the built executable with --guitest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tramelo::testing::Launch;
using tramelo::testing::Outcome;
using tramelo::testing::TempDir;

const std::string OK_LINE =
    "GUITEST OK: window 'Tramelo 1.1.0 — encuentra y ordena tus documentos parecidos. 100% local.' built and "
    "shown";

// Runs `tramelo --guitest` in `cwd`. A developer's display or a failure switch must not leak into the test,
// so both are removed unless the launch sets them.
Outcome run_guitest(const fs::path& cwd, Launch launch = {}) {
    launch.args = {"--guitest"};
    launch.cwd = cwd;
    launch.env.try_emplace("QT_QPA_PLATFORM", std::nullopt);
    launch.env.try_emplace("TRAMELO_GUITEST_FAIL", std::nullopt);
    return tramelo::testing::run_program(TRAMELO_EXE, launch);
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Without a display the window is not attempted: a Spanish answer that points to the command line, status 2,
// whether or not a folder was named.
TEST(WindowWithoutDisplay, SaysSoInSpanishAndPointsToTheCommandLine) {
    TempDir cwd;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {cwd.path().string()}}) {
        Launch launch;
        launch.args = args;
        launch.cwd = cwd.path();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            launch.env.emplace(variable, std::nullopt);
        }
        const Outcome run = tramelo::testing::run_program(TRAMELO_EXE, launch);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind("tramelo: no hay pantalla donde abrir la ventana.", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("tramelo --analyze CARPETA"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

TEST(GuitestCli, BuildsTheWindowOffscreenAndLeavesAOneLineReport) {
    TempDir cwd;
    cwd.write("guitest-report.txt", "an earlier report\nwith two lines\n");
    const Outcome run = run_guitest(cwd.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, OK_LINE + "\n");
    EXPECT_EQ(tramelo::testing::read_file(cwd / "guitest-report.txt"), OK_LINE + "\n");
    EXPECT_EQ(entries(cwd.path()), std::vector<std::string>{"guitest-report.txt"})
        << "no temporary file left";
}

TEST(GuitestCli, AFailedWindowBuildIsReportedWithItsTrace) {
    TempDir cwd;
    const Outcome run = run_guitest(cwd.path(), {.env = {{"TRAMELO_GUITEST_FAIL", "1"}}});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.rfind("GUITEST EXCEPTION: ", 0), 0u) << run.out;
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1)
        << "one line on standard output, the trace stays in the report";
    EXPECT_NE(run.out.find("runtime_error"), std::string::npos) << "the line names the kind: " << run.out;
    EXPECT_NE(run.out.find("TRAMELO_GUITEST_FAIL"), std::string::npos) << "and carries the message";
    EXPECT_EQ(run.out.find("GUITEST OK"), std::string::npos);

    const std::string report = tramelo::testing::read_file(cwd / "guitest-report.txt");
    ASSERT_EQ(report.rfind(run.out, 0), 0u) << "the report starts with the printed line: " << report;
    const std::string trace = report.substr(run.out.size());
    EXPECT_NE(trace.find("MainWindow"), std::string::npos) << "the trace names the failing step: " << trace;
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_NE(trace.find('\n'), trace.size() - 1) << "the trace spans several lines";
}

TEST(GuitestCli, APlatformAlreadyChosenIsKept) {
    // Off-screen would work; a platform that does not exist cannot, so failing proves it was used. Qt's own
    // fatal error still ends as a reported failure with status 1.
    TempDir cwd;
    const Outcome run = run_guitest(cwd.path(), {.env = {{"QT_QPA_PLATFORM", "no-such-platform"}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("GUITEST EXCEPTION: ", 0), 0u) << run.out;
    EXPECT_EQ(tramelo::testing::read_file(cwd / "guitest-report.txt").rfind(run.out, 0), 0u);
}

TEST(GuitestCli, AnUnwritableWorkingFolderChangesNothingButTheReport) {
    TempDir base;
    const fs::path locked = base / "locked";
    fs::create_directories(locked);
    Launch launch;
    if (geteuid() == 0) {
        // Root writes anywhere: run as nobody, who may enter the folders but not write in them.
        launch.user = tramelo::testing::unprivileged_user();
        if (!launch.user) {
            GTEST_SKIP() << "no user 'nobody' to drop privileges to";
        }
        fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    }
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Outcome run = run_guitest(locked, launch);
    if (launch.user && run.status == 127 && run.out.empty()) {
        GTEST_SKIP() << "user 'nobody' cannot run " << TRAMELO_EXE;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, OK_LINE + "\n");
    EXPECT_TRUE(entries(locked).empty());
}

}  // namespace
