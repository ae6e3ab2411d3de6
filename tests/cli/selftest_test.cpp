// Runs the built executable's headless self-test on small folders and checks its lines, exit status and
// report file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tramelo::testing::Outcome;
using tramelo::testing::read_file;
using tramelo::testing::TempDir;

// Runs tramelo with `args` in `cwd`, where its report is written.
Outcome run(const fs::path& cwd, const std::vector<std::string>& args) {
    return tramelo::testing::run_program(TRAMELO_EXE, {.args = args, .cwd = cwd});
}

const std::string kText =
    "Acta de la junta de vecinos celebrada en marzo. Se aprueba el presupuesto de la obra de la fachada y se "
    "acuerda cambiar la empresa de limpieza del portal a partir del mes que viene.";

TEST(SelftestTest, BundledSamplesPass) {
    TempDir cwd;
    const Outcome o = run(cwd.path(), {"--selftest", std::string(TRAMELO_SOURCE_DIR) + "/samples"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.rfind("docs=5 groups=2 unpaired=1 unreadable=0\n", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("  [Contrato alquiler] x2 sim="), std::string::npos) << o.out;
    EXPECT_EQ(read_file(cwd / "selftest-report.txt"), o.out);
    EXPECT_TRUE(o.out.ends_with("SELFTEST OK\n"));
}

TEST(SelftestTest, FailureReasonsInOrder) {
    TempDir cwd;
    TempDir empty;
    TempDir one;
    one.write("solo.txt", kText);
    TempDir mixed;
    mixed.write("acta.txt", kText);
    mixed.write("acta copia.md", kText);
    mixed.write("vacio.txt", "");
    struct Case {
        const fs::path& folder;
        std::string expected;
    } cases[] = {
        {empty.path(),
         "docs=0 groups=0 unpaired=0 unreadable=0\n"
         "SELFTEST FAILED: no document was read; no group was formed (similarity engine?)\n"},
        {one.path(),
         "docs=1 groups=0 unpaired=1 unreadable=0\nSELFTEST FAILED: no group was formed (similarity "
         "engine?)\n"},
        {mixed.path(),
         "docs=3 groups=1 unpaired=0 unreadable=1\n  [acta] x2 sim=100%\n"
         "  UNREADABLE vacio.txt: documento vacío o sin texto extraíble\n"
         "SELFTEST FAILED: 1 documento(s) ilegibles\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(cwd.path(), {"--selftest", c.folder.string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.expected);
        EXPECT_EQ(read_file(cwd / "selftest-report.txt"), c.expected) << "each run replaces the report";
    }
}

TEST(SelftestTest, ExceptionsAndDispatch) {
    TempDir cwd;
    // "--selftest" wins over "--guitest" and takes the next argument as its folder, even "--guitest".
    const Outcome o = run(cwd.path(), {"--selftest", "--guitest"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "SELFTEST EXCEPTION: NotAFolderError: No existe la carpeta: --guitest\n");
    const std::string report = read_file(cwd / "selftest-report.txt");
    EXPECT_EQ(report.rfind(o.out, 0), 0u);
    EXPECT_GT(report.size(), o.out.size()) << "the trace follows, unprinted";
    EXPECT_NE(report.find("NotAFolderError: No existe la carpeta: --guitest\n", o.out.size()),
              std::string::npos);
    EXPECT_TRUE(report.ends_with("\n"));

    TempDir empty;
    const Outcome both = run(cwd.path(), {"--guitest", "--selftest", empty.path().string()});
    EXPECT_EQ(both.out.rfind("docs=0", 0), 0u) << both.out;
}

// An installed layout in `prefix`: the program in bin/ (linked to the built one where the file system allows,
// so that it still knows itself by the path it was started from; copied otherwise) and the data folder with
// its assets, and with the source tree's samples when `with_samples`. Returns the program.
fs::path install_into(const fs::path& prefix, bool with_samples) {
    const fs::path data = prefix / "share" / "tramelo";
    fs::create_directories(prefix / "bin");
    fs::create_directories(data / "assets");
    const fs::path program = prefix / "bin" / "tramelo";
    std::error_code ec;
    fs::create_hard_link(TRAMELO_EXE, program, ec);
    if (ec) {
        fs::copy_file(TRAMELO_EXE, program);
    }
    if (with_samples) {
        fs::copy(fs::path(TRAMELO_SOURCE_DIR) / "samples", data / "samples", fs::copy_options::recursive);
    }
    return program;
}

// Without a folder the self-test reads the samples that come with the program: the source tree's from the
// build folder, the data folder's when installed, and then never the source tree's, even when the
// installation lacks them. Its report goes to the working folder alone, never beside the samples.
TEST(SelftestTest, WithoutAFolderReadsTheBundledSamples) {
    const fs::path source_samples = fs::path(TRAMELO_SOURCE_DIR) / "samples";
    TempDir given_cwd;
    const Outcome given = run(given_cwd.path(), {"--selftest", source_samples.string()});
    ASSERT_EQ(given.status, 0) << given.out;

    TempDir installed;
    TempDir incomplete;
    const fs::path installed_samples = installed / "share" / "tramelo" / "samples";
    const fs::path missing_samples = incomplete / "share" / "tramelo" / "samples";
    struct Case {
        const char* layout;
        fs::path program;
        fs::path samples;
        int status;
        std::string out;
    } cases[] = {
        {"build folder", TRAMELO_EXE, source_samples, 0, given.out},
        {"installed", install_into(installed.path(), true), installed_samples, 0, given.out},
        {"installed without samples", install_into(incomplete.path(), false), missing_samples, 1,
         "SELFTEST EXCEPTION: NotAFolderError: No existe la carpeta: " + missing_samples.string() + "\n"},
    };
    for (const auto& c : cases) {
        const auto before = fs::exists(c.samples) ? tramelo::testing::hash_tree(c.samples)
                                                  : std::map<std::string, std::string>{};
        TempDir cwd;
        const Outcome o =
            tramelo::testing::run_program(c.program, {.args = {"--selftest"}, .cwd = cwd.path()});
        EXPECT_EQ(o.status, c.status) << c.layout << "\n" << o.out << o.err;
        EXPECT_EQ(o.out, c.out) << c.layout;
        EXPECT_EQ(read_file(cwd / "selftest-report.txt").rfind(o.out, 0), 0u) << c.layout;
        EXPECT_EQ(tramelo::testing::names_in(cwd.path()), std::vector<std::string>{"selftest-report.txt"})
            << c.layout;
        if (fs::exists(c.samples)) {
            EXPECT_EQ(tramelo::testing::hash_tree(c.samples), before) << c.layout << ": the samples changed";
        }
    }
    EXPECT_FALSE(fs::exists(missing_samples));
}

}  // namespace
