// The window smoke test as a packaged build runs it: the built executable with --guitest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;

const std::string OK_LINE =
    "GUITEST OK: window 'Tramelo 1.1.0 — encuentra y ordena tus documentos parecidos. 100% local.' built and "
    "shown";

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
};

struct Options {
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // Run as this user (a root test process drops its privileges this way).
    std::optional<passwd> user;
};

// Runs `tramelo --guitest` in `cwd`, with standard error discarded.
Outcome run_guitest(const fs::path& cwd, const Options& options = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        // A developer's display or a failure switch must not leak into the test.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("TRAMELO_GUITEST_FAIL");
        for (const auto& [name, value] : options.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        if (options.user) {
            setenv("HOME", "/tmp", 1);
            unsetenv("XDG_RUNTIME_DIR");
            if (setgid(options.user->pw_gid) != 0 || setuid(options.user->pw_uid) != 0) {
                _exit(126);
            }
        }
        if (chdir(cwd.c_str()) != 0) {
            _exit(125);
        }
        execl(TRAMELO_EXE, TRAMELO_EXE, "--guitest", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return outcome;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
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
    Options options;
    if (geteuid() == 0) {
        // Root writes anywhere: run as nobody, who may enter the folders but not write in them.
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            GTEST_SKIP() << "no user 'nobody' to drop privileges to";
        }
        options.user = *nobody;
        fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    }
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const Outcome run = run_guitest(locked, options);
    if (options.user && run.status == 127 && run.out.empty()) {
        GTEST_SKIP() << "user 'nobody' cannot run " << TRAMELO_EXE;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, OK_LINE + "\n");
    EXPECT_TRUE(entries(locked).empty());
}

}  // namespace
