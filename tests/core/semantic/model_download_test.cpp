#include "tramelo/core/semantic/model_download.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core::semantic {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::Fault;
using testing::FaultRule;
using testing::LocalHttpServer;
using testing::TempDir;

const char* const MODEL = "all-MiniLM-L6-v2";
const char* const WEIGHTS = "model.safetensors";

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

// The tiny model served as the hub serves a repository, under the pinned manifest with the tiny weights'
// own size and digest: the download is the real one, only smaller. HOME is an empty folder of the test's
// own, so the hub cache it fills is tmp/home/.cache/huggingface/hub.
class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::hide_model_caches(env, tmp / "home");
        manifest = testing::tiny_manifest();
        testing::serve_tiny_model(tmp / "served", manifest);
        const fs::path served =
            tmp / "served" / "sentence-transformers" / MODEL / "resolve" / manifest.revision;
        for (const ManifestFile& f : manifest.files) {
            total += fs::file_size(served / f.path);
        }
        weights_size = *manifest.files.back().size;
        fs::create_directories(tmp / "served" / "cdn");
        fs::copy_file(served / WEIGHTS, tmp / "served" / "cdn" / WEIGHTS);
        server.emplace(tmp / "served");
        env.set(HUB_URL_FOR_TESTS_VARIABLE, server->base_url());
    }

    fs::path hub_folder() const {
        return tmp / "home" / ".cache" / "huggingface" / "hub" /
               "models--sentence-transformers--all-MiniLM-L6-v2";
    }
    fs::path partial_weights() const {
        return hub_folder() / "blobs" / (*manifest.files.back().sha256 + ".incomplete");
    }

    // Nothing that find_model_files could take for the model.
    void expect_not_usable() const {
        EXPECT_THROW(find_model_files(MODEL), ModelError);
        EXPECT_FALSE(fs::exists(hub_folder() / "refs" / "main"));
        EXPECT_FALSE(fs::exists(hub_folder() / "blobs" / *manifest.files.back().sha256));
        EXPECT_FALSE(fs::exists(hub_folder() / "snapshots" / manifest.revision / WEIGHTS));
    }

    DownloadResult download(const WorkWatch& watch = {}, const DownloadPace& pace = {}) {
        ModelDownloadPermit permit;
        return download_model(permit, manifest, watch, pace);
    }

    EnvGuard env;
    TempDir tmp;
    ModelManifest manifest;
    std::uint64_t total = 0;
    std::uint64_t weights_size = 0;
    std::optional<LocalHttpServer> server;
};

TEST_F(ModelDownloadTest, FetchesAModelTheEngineLoads) {
    std::uint64_t last_done = 0;
    std::uint64_t last_total = 0;
    WorkWatch watch;
    watch.progress = [&](std::size_t done, std::size_t of) {
        EXPECT_GE(done, last_done);
        last_done = done;
        last_total = of;
    };
    const DownloadResult result = download(watch);
    EXPECT_EQ(result.bytes_fetched, total);
    EXPECT_EQ(last_done, total);
    EXPECT_EQ(last_total, total);

    const ModelFiles found = find_model_files(MODEL);
    EXPECT_EQ(found.folder, hub_folder() / "snapshots" / manifest.revision);
    EXPECT_EQ(testing::read_file(hub_folder() / "refs" / "main"), manifest.revision);
    EXPECT_EQ(fs::read_symlink(found.folder / "1_Pooling" / "config.json").parent_path(),
              fs::path("../../../blobs"));
    for (const auto& entry : fs::directory_iterator(hub_folder() / "blobs")) {
        EXPECT_EQ(entry.path().extension(), "") << entry.path();
    }
    SemanticEmbedder engine;
    EXPECT_EQ(engine.embed({"uno", "dos"}).rows, 2u);

    // A second request finds everything in place and asks the server nothing.
    const std::size_t asked = server->requests().size();
    EXPECT_EQ(download().bytes_fetched, 0u);
    EXPECT_EQ(server->requests().size(), asked);
}

// A rule made by a call rather than by braces: in a braced list of cases, GCC 12 at -O3 loses track of the
// members a rule leaves to their defaults and warns that they may be used uninitialised.
FaultRule fault_rule(Fault fault, std::size_t cut_after = 0, std::string location = {}, int times = -1) {
    return FaultRule{fault, cut_after, std::move(location), times};
}

TEST_F(ModelDownloadTest, ABadAnswerLeavesNothingThatLooksComplete) {
    struct Case {
        const char* name;
        std::string path;
        FaultRule rule;
        std::string message;  // part of the error's text
        bool partial_kept;    // the unfinished file stays for the next try
        // How the network library's own words begin, kept apart from the message; empty when the failure
        // is ours to tell and there is nothing more.
        std::string detail = {};
    };
    const std::vector<Case> cases = {
        {"cut short", WEIGHTS, fault_rule(Fault::cut_short, 1000), "se cortó", true, "curl: "},
        {"wrong bytes", WEIGHTS, fault_rule(Fault::wrong_body), "SHA-256", false},
        {"shorter file",
         WEIGHTS,
         fault_rule(Fault::redirect, 0, "/short/" + std::string(WEIGHTS), 1),
         "bytes en vez de",
         false},
        {"longer than announced", WEIGHTS, fault_rule(Fault::oversized, 10), "más datos", false},
        {"missing", WEIGHTS, fault_rule(Fault::not_found), "código 404", false},
        {"server failure", "vocab.txt", fault_rule(Fault::server_error), "código 500", false},
        {"redirect to plain http",
         WEIGHTS,
         fault_rule(Fault::redirect, 0, "http://192.0.2.1/" + std::string(WEIGHTS)),
         "https",
         false},
        {"redirect loop",
         WEIGHTS,
         fault_rule(Fault::redirect, 0, "/loop/" + std::string(WEIGHTS)),
         "demasiadas veces",
         false},
        {"configuration not JSON",
         manifest.revision + "/config.json",
         fault_rule(Fault::redirect, 0, "/bad/config.json"),
         "no es lo esperado",
         false},
    };
    fs::create_directories(tmp / "served" / "bad");
    std::ofstream(tmp / "served" / "bad" / "config.json") << "{ no es json";
    fs::create_directories(tmp / "served" / "short");
    std::ofstream(tmp / "served" / "short" / WEIGHTS) << "demasiado corto";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hub_folder());
        server->set_fault(c.path, c.rule);
        try {
            download();
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("curl"), std::string::npos) << e.what();
            if (c.detail.empty()) {
                EXPECT_EQ(e.detail(), "");
            } else {
                EXPECT_EQ(e.detail().rfind(c.detail, 0), 0u) << e.detail();
            }
        }
        expect_not_usable();
        if (c.path == WEIGHTS) {
            EXPECT_EQ(fs::exists(partial_weights()), c.partial_kept);
        }
        server->set_fault(c.path, {});
    }
}

// A vocabulary that is not the revision's still reads as a list of words; used with the right weights it
// would give vectors that only look right. Its blob id tells, and nothing of it is kept or linked.
TEST_F(ModelDownloadTest, AVocabularyOtherThanThePinnedOneIsRefused) {
    const std::string vocab = testing::read_file(testing::tiny_snapshot() / "vocab.txt");
    const std::size_t half = vocab.size() / 2;
    ASSERT_NE(vocab[half - 1], '\n') << "the cut must fall inside a word";
    struct Case {
        const char* name;
        FaultRule rule;
    };
    const std::vector<Case> cases = {
        {"cut at half, with no length announced", fault_rule(Fault::unannounced, half)},
        {"same size, other bytes", fault_rule(Fault::wrong_body)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hub_folder());
        server->set_fault(manifest.revision + "/vocab.txt", c.rule);
        try {
            download();
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find("no es lo esperado"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("vocab"), std::string::npos) << e.what();
        }
        expect_not_usable();
        EXPECT_FALSE(fs::exists(hub_folder() / "snapshots" / manifest.revision / "vocab.txt"));
        for (const auto& entry : fs::directory_iterator(hub_folder() / "blobs")) {
            EXPECT_NE(testing::read_file(entry.path()).substr(0, half), vocab.substr(0, half)) << entry.path();
        }
        server->set_fault(manifest.revision + "/vocab.txt", {});
    }
    // The small files are kept under their blob ids, as the hub's own tools keep them.
    download();
    const ManifestFile& pinned_vocab = manifest.files[5];
    ASSERT_EQ(pinned_vocab.path, "vocab.txt");
    EXPECT_EQ(fs::canonical(hub_folder() / "snapshots" / manifest.revision / "vocab.txt"),
              fs::canonical(hub_folder() / "blobs" / *pinned_vocab.blob_id));
}

TEST_F(ModelDownloadTest, AFailureBeforeAnyFileLeavesNoEmptyModelFolder) {
    server->set_fault(manifest.revision + "/config.json", {Fault::not_found});
    EXPECT_THROW(download(), DownloadError);
    EXPECT_FALSE(fs::exists(hub_folder()));
    // The search still says that the model is not on this computer, not that a copy of it is broken.
    try {
        find_model_files(MODEL);
        ADD_FAILURE() << "found";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("no está en este equipo"), std::string::npos) << e.what();
    }
}

TEST_F(ModelDownloadTest, AnInterruptedDownloadContinuesWhereItStopped) {
    struct Case {
        const char* name;
        Fault second;  // how the server answers the resumed request
    };
    for (const Case& c : {Case{"the server sends the rest", Fault::none},
                          Case{"the server sends the whole file again", Fault::ignore_range}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hub_folder());
        server->set_fault(WEIGHTS, {Fault::cut_short, 1000, "", 1});
        EXPECT_THROW(download(), DownloadError);
        EXPECT_EQ(fs::file_size(partial_weights()), 1000u);
        expect_not_usable();

        server->set_fault(WEIGHTS, {c.second});
        const DownloadResult result = download();
        EXPECT_EQ(result.bytes_fetched, c.second == Fault::none ? weights_size - 1000 : weights_size);
        EXPECT_EQ(server->requests().back(), "GET /sentence-transformers/all-MiniLM-L6-v2/resolve/" +
                                                 manifest.revision + "/" + WEIGHTS + " bytes=1000-");
        EXPECT_FALSE(fs::exists(partial_weights()));
        EXPECT_NO_THROW(find_model_files(MODEL));
    }
}

TEST_F(ModelDownloadTest, FollowsARedirectToAnotherServerPath) {
    // The hub sends its large files elsewhere; on the loopback server, to another path.
    server->set_fault(WEIGHTS, {Fault::redirect, 0, "/cdn/" + std::string(WEIGHTS), 1});
    download();
    EXPECT_NO_THROW(find_model_files(MODEL));
}

TEST_F(ModelDownloadTest, CancellingKeepsTheUnfinishedFileForLater) {
    // The server sends part of the weights and then stalls, as a slow network would; the user cancels then.
    server->set_fault(WEIGHTS, {Fault::stall, 1000});
    std::stop_source stop;
    WorkWatch watch;
    watch.stop = stop.get_token();
    watch.progress = [&](std::size_t done, std::size_t) {
        if (done >= total - weights_size + 1000) {
            stop.request_stop();
        }
    };
    EXPECT_THROW(download(watch), CancelledError);
    EXPECT_EQ(fs::file_size(partial_weights()), 1000u);
    expect_not_usable();

    server->set_fault(WEIGHTS, {});
    download();
    EXPECT_NO_THROW(find_model_files(MODEL));
}

TEST_F(ModelDownloadTest, AServerThatDripsBytesIsGivenUpKeepingWhatCame) {
    // A byte every half second never trips the network's stall limit; the file's own deadline does. Here it
    // is about a second: the weights' size at 1 MB/s, plus a short grace.
    server->set_fault(WEIGHTS, {Fault::drip, 500});
    DownloadPace pace;
    pace.grace = std::chrono::milliseconds(800);
    pace.min_bytes_per_second = 1000 * 1000;
    try {
        download({}, pace);
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& e) {
        EXPECT_NE(std::string(e.what()).find("el servidor envía demasiado despacio"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("se conserva"), std::string::npos) << e.what();
    }
    EXPECT_GT(fs::file_size(partial_weights()), 0u);
    expect_not_usable();

    server->set_fault(WEIGHTS, {});
    download({}, pace);
    EXPECT_NO_THROW(find_model_files(MODEL));
}

TEST_F(ModelDownloadTest, ADamagedCacheIsNamedAndLeftAsItIs) {
    struct Case {
        const char* name;
        std::string path;     // the snapshot file that is wrong
        std::string content;  // what its blob holds instead
    };
    const std::vector<Case> cases = {
        {"weights of another length", WEIGHTS, "corto"},
        {"configuration that is not JSON", "config.json", "{ roto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(hub_folder());
        download();
        const fs::path blob = fs::canonical(hub_folder() / "snapshots" / manifest.revision / c.path);
        fs::remove(blob);
        std::ofstream(blob) << c.content;
        const std::size_t asked = server->requests().size();
        try {
            download();
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find("«" + c.path + "» ya está en"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("está dañado"), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::read_file(blob), c.content);
        EXPECT_EQ(server->requests().size(), asked);
    }
}

TEST_F(ModelDownloadTest, ACacheFolderThatCannotBeMadeIsAFileSystemError) {
    std::ofstream(tmp / "home" / ".cache") << "a file where the cache's folder goes";
    try {
        download();
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find("no se pudo crear la carpeta"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ModelDownloadTest, AFullDiskKeepsWhatWasWrittenForTheNextTry) {
    // Writes past 50,000 bytes fail (EFBIG, the signal ignored) as on a full disk; the small files fit.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::optional<std::string> message;
    try {
        download();
    } catch (const FileSystemError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &before, nullptr);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("no se pudo guardar el modelo"), std::string::npos) << *message;
    EXPECT_EQ(fs::file_size(partial_weights()), 50000u);
    expect_not_usable();

    download();
    EXPECT_NO_THROW(find_model_files(MODEL));
}

TEST_F(ModelDownloadTest, AWrongBaseAddressIsRefusedBeforeAnythingIsWritten) {
    for (const char* base : {"http://example.org", "http://localhost:8080", "ftp://127.0.0.1", "file:///tmp",
                             "not an address"}) {
        SCOPED_TRACE(base);
        env.set(HUB_URL_FOR_TESTS_VARIABLE, std::string(base));
        EXPECT_THROW(download(), DownloadError);
        EXPECT_FALSE(fs::exists(hub_folder()));
    }
}

TEST(ModelDownloadUrlTest, OnlyHttpsOrTheLocalTestServer) {
    struct Case {
        const char* url;
        bool loopback_allowed;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://huggingface.co/x", false, true},
        {"https://cdn.example.org/x?sig=1", false, true},
        {"HTTPS://huggingface.co/x", false, true},
        {"http://huggingface.co/x", true, false},
        {"http://127.0.0.1:8080/x", true, true},
        {"http://127.0.0.1:8080/x", false, false},
        {"http://localhost/x", true, false},
        {"http://127.0.0.2/x", true, false},
        {"https://user:secret@huggingface.co/x", false, false},
        {"ftp://127.0.0.1/x", true, false},
        {"/relative/x", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::is_allowed_url(c.url, c.loopback_allowed), c.allowed) << c.url;
    }
}

TEST(ModelDownloadPermitTest, LiftsTheDownloadSwitchesOnlyWhileItLives) {
    EnvGuard env;
    env.set("HF_HUB_OFFLINE", "0");
    env.set("TRANSFORMERS_OFFLINE", std::nullopt);
    env.set("HF_HUB_DISABLE_TELEMETRY", "1");
    {
        ModelDownloadPermit permit;
        EXPECT_EQ(env_value("HF_HUB_OFFLINE"), std::nullopt);
        EXPECT_EQ(env_value("TRANSFORMERS_OFFLINE"), std::nullopt);
        EXPECT_EQ(env_value("HF_HUB_DISABLE_TELEMETRY"), "1");
    }
    EXPECT_EQ(env_value("HF_HUB_OFFLINE"), "0");
    EXPECT_EQ(env_value("TRANSFORMERS_OFFLINE"), "1");
}

TEST(ModelDownloadManifestTest, PinsTheWeightsOfTheKnownRevision) {
    const ModelManifest m = pinned_manifest();
    EXPECT_EQ(m.model_name, MODEL);
    EXPECT_EQ(m.revision, "fa97f6e7cb1a59073dff9e6b13e2715cf7475ac9");
    ASSERT_EQ(m.files.back().path, WEIGHTS);
    EXPECT_EQ(m.files.back().size, 90868376u);
    EXPECT_EQ(m.files.back().sha256, "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db");
    for (const ManifestFile& f : m.files) {
        EXPECT_TRUE(f.size || f.max_size > 0) << f.path << " has no limit";
    }
    // The hub's blob ids of the small files at that revision.
    const std::map<std::string, std::string> blob_ids = {
        {"config.json", "72b987fd805cfa2b58c4c8c952b274a11bfd5a00"},
        {"vocab.txt", "fb140275c155a9c7c5a3b3e0e77a9e839594a938"},
        {"tokenizer_config.json", "c79f2b6a0cea6f4b564fed1938984bace9d30ff0"},
        {"modules.json", "952a9b81c0bfd99800fabf352f69c7ccd46c5e43"},
        {"sentence_bert_config.json", "59d594003bf59880a884c574bf88ef7555bb0202"},
        {"1_Pooling/config.json", "d1514c3162bbe87b343f565fadc62e6c06f04f03"},
    };
    for (const ManifestFile& f : m.files) {
        if (f.path == WEIGHTS) {
            continue;
        }
        ASSERT_TRUE(blob_ids.count(f.path)) << f.path;
        EXPECT_EQ(f.blob_id, blob_ids.at(f.path)) << f.path;
    }
}

// The blob id is git's: SHA-1 over "blob <size>\0" and the bytes.
TEST(GitBlobIdTest, IsTheIdGitGivesTheBytes) {
    EXPECT_EQ(git_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(git_blob_id("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
    TempDir tmp;
    std::ofstream(tmp / "f", std::ios::binary) << "hello\n";
    files::Fd fd(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(git_blob_id_of_file(fd.get()), "ce013625030ba8dba906f756967f9e9ca394464a");
}

// An analysis names its model by what was loaded: by the expected name only when the weights are that
// revision's, byte for byte (a same-sized file with other bytes is not), else by the name its config.json
// gives, else by its folder's, whatever it was looked for under; always with its size.
TEST(DescribeModelTest, NamesWhatWasLoaded) {
    TempDir tmp;
    const ModelManifest tiny = testing::tiny_manifest();
    auto flat = [&tmp](const std::string& folder, const std::function<void(const fs::path&)>& change) {
        const fs::path dir = tmp / folder;
        testing::copy_flat_model(dir);
        change(dir);
        return detail::files_in(ModelPlace{dir, CacheLayout::flat});
    };
    auto config_name = [](const nlohmann::json& name) {
        return [name](const fs::path& dir) {
            nlohmann::json config = nlohmann::json::parse(testing::read_file(dir / "config.json"));
            config["_name_or_path"] = name;
            std::ofstream(dir / "config.json", std::ios::trunc) << config.dump();
        };
    };
    const auto unchanged = [](const fs::path&) {};
    const struct {
        const char* what;
        ModelFiles files;
        ModelManifest expected;
        std::string name;
        bool pinned;
    } cases[] = {
        {"the tiny model where the pinned one is looked for",
         detail::files_in(ModelPlace{testing::tiny_hub_model(), CacheLayout::hub}), pinned_manifest(),
         std::string(MODEL), false},
        {"the tiny model when it is the expected one",
         detail::files_in(ModelPlace{testing::tiny_hub_model(), CacheLayout::hub}), tiny, tiny.model_name, true},
        {"the expected weights in a folder of its own", flat("modelo-propio", unchanged), tiny, tiny.model_name,
         true},
        {"weights of the same size with other bytes",
         flat("otros-pesos",
              [](const fs::path& dir) {
                  std::fstream weights(dir / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
                  weights.seekp(-1, std::ios::end);
                  weights.put('\x7f');
              }),
         tiny, "otros-pesos", false},
        {"a name in its config", flat("con-nombre", config_name("acme/bert-diminuto")), pinned_manifest(),
         "acme/bert-diminuto", false},
        {"a name with control characters", flat("nombre-raro", config_name("uno\x1b[2Jdos")), pinned_manifest(),
         "nombre-raro", false},
        {"a name that is not text", flat("nombre-numero", config_name(42)), pinned_manifest(), "nombre-numero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadedModel model = describe_model(c.files, read_model_config(c.files), c.expected);
        EXPECT_EQ(model.name, c.name);
        EXPECT_EQ(model.pinned, c.pinned);
        EXPECT_EQ(model.layers, 2u);
        EXPECT_EQ(model.dimension, 32u);
        EXPECT_EQ(model.weights_bytes, fs::file_size(c.files.weights));
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
