// tramelo --download-model against a local server: it asks the network nothing when a model is already
// there, fetches the pinned revision otherwise, and refuses whatever does not match it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/local_http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/cli/cli.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/model_download.hpp"
#include "tramelo/core/semantic/model_files.hpp"

namespace tramelo::cli_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Outcome;

// Like the diff tests' runner, but lets standard error pass for a terminal. The progress line
// checked below is expected with err_is_terminal true.
Outcome run_here(const std::vector<std::string>& args, bool err_is_terminal) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::Io io{in, out, err, false, err_is_terminal};
    const int status = cli::run(args, io);
    return {status, out.str(), err.str()};
}

class CliDownloadModel : public ::testing::Test {
protected:
    // Order matters: the server must be built before base_url() is read, and the hub URL variable
    // sends the program's downloads to it instead of the network.
    void SetUp() override {
        testing::hide_model_caches(env, tmp / "home");
        server.emplace(tmp / "served");
        env.set(core::semantic::HUB_URL_FOR_TESTS_VARIABLE, server->base_url());
    }
    // The same tmp/home given to hide_model_caches, so a model copied here is the one the program
    // finds as already present.
    fs::path hub_cache() const { return tmp / "home" / ".cache" / "huggingface" / "hub"; }
    // The tiny model's files where the pinned revision's should be: everything but the weights' digest fits.
    void serve_tiny_as_pinned() const {
        testing::serve_tiny_model(tmp / "served", core::semantic::pinned_manifest());
    }

    // Members are destroyed in reverse order: the server stops first, then the temporary folder
    // goes, then the environment is restored. server is optional because it can only be built in
    // SetUp, once tmp exists.
    testing::EnvGuard env;
    testing::TempDir tmp;
    std::optional<testing::LocalHttpServer> server;
};

TEST_F(CliDownloadModel, AModelAlreadyHereAsksTheNetworkNothing) {
    // A model is put in place before the run, so success must come without a single request
    // reaching the server.
    testing::copy_hub_model(hub_cache());
    const Outcome run = run_here({"--download-model"}, true);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("ya está en este equipo"));
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_THAT(server->requests(), IsEmpty());
}

TEST_F(CliDownloadModel, WhatTheServerGetsWrongFailsWithItsMessage) {
    struct Case {
        const char* name;
        bool serve;           // the tiny model's files are served under the pinned revision
        std::string message;  // on standard error
    };
    // With nothing served, the first file answers 404. With the tiny model served under the pinned
    // revision, only the weights' digest differs, and that is refused.
    const std::vector<Case> cases = {
        {"nothing served", false, "código 404"},
        {"other weights", true, "no es lo esperado"},
    };
    // The same fixture serves both cases, so the second case's server has already logged the first
    // case's requests; only the first request is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serve) {
            serve_tiny_as_pinned();
        }
        const Outcome run = run_here({"--download-model"}, true);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out,
                    HasSubstr("Descargando el modelo all-MiniLM-L6-v2 (90 MB) de " + server->base_url()));
        EXPECT_THAT(run.err, HasSubstr(c.message));
        if (c.serve) {
            // The progress line, on a terminal, came before the failure.
            EXPECT_THAT(run.err, HasSubstr("\rDescargando el modelo… "));
        }
        // Whichever way the download fails, no usable model is left behind for find_model_files to
        // find.
        EXPECT_THROW(core::semantic::find_model_files("all-MiniLM-L6-v2"), core::ModelError);
        ASSERT_FALSE(server->requests().empty());
        // The first request asks for a file under the pinned revision's path, not under a branch
        // name.
        EXPECT_THAT(server->requests().front(), HasSubstr("/sentence-transformers/all-MiniLM-L6-v2/resolve/"
                                                          "fa97f6e7cb1a59073dff9e6b13e2715cf7475ac9/"));
    }
}

TEST(CliDownloadModelUsage, TakesNoFolderAndNoOptionButVerbose) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each misuse ends with status 2: an option of another mode, a stray argument, a repeat, a
    // clash with another mode, and a near miss that gets a suggestion.
    const std::vector<Case> cases = {
        {{"--download-model", "--json"}, "la opción --json no vale con --download-model"},
        {{"--download-model", "carpeta"}, "opción desconocida: «carpeta»"},
        {{"--download-model", "--download-model"}, "--download-model se ha indicado dos veces"},
        {{"--download-model", "--analyze", "x"}, "--download-model y --analyze no pueden ir juntas"},
        {{"--download-modle"}, "¿quisiste decir --download-model?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome run = run_here(c.args, false);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
    }
    // The help text shows --verbose as the only option this mode accepts.
    EXPECT_THAT(run_here({"--help"}, false).out, HasSubstr("  tramelo --download-model [--verbose]\n"));
}

}  // namespace
}  // namespace tramelo::cli_test
