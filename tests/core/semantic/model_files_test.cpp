/*
 * Tests how find_model_files and model_places locate a sentence-transformers model through the
 * cache variables and HOME, and how read_model_config checks that model's settings. Every test
 * runs under a fixture that points HOME at an empty temporary folder and clears the cache
 * variables. The tests then build fresh copies with the tiny-model helpers, either in hub layout
 * (refs/main naming a snapshot whose files link to blobs) or in flat layout, and some copies are
 * damaged on purpose. Each test checks either the paths that come back or that the ModelError text
 * contains a specific reason.
 */
#include "tramelo/core/semantic/model_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core::semantic {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// Writes in binary mode and truncates any existing file. The stream is a temporary, so it is
// flushed and closed by the end of the statement, before the code under test reads the file.
void put(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

// The short name every lookup is given; it has no slash, so repository_of expands it (see the last
// check of NamesThatCouldLeaveTheCacheAreRefused).
const char* const MODEL = "all-MiniLM-L6-v2";
// The hub folder expected for MODEL: "models--" followed by its repository
// sentence-transformers/all-MiniLM-L6-v2, with the slash written as "--".
const char* const HUB_NAME = "models--sentence-transformers--all-MiniLM-L6-v2";

// Every variable that moves a model cache, cleared, with HOME at an empty folder of the test's own, so that
// nothing on the machine running the tests is found.
class ModelFilesTest : public ::testing::Test {
protected:
    // env and tmp are members, so both exist before SetUp runs; the HOME folder is built inside
    // the fixture's own TempDir.
    void SetUp() override { testing::hide_model_caches(env, tmp / "home"); }

    // Returns the ModelError text, or "(no error)" when f returns normally, so a missing throw
    // fails the caller's find() check instead of passing silently. Any other exception escapes and
    // fails the test.
    std::string error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const ModelError& e) {
            return e.what();
        }
        return "(no error)";
    }

    EnvGuard env;
    TempDir tmp;
};

TEST_F(ModelFilesTest, EachCacheVariableLeadsToTheModel) {
    struct Case {
        // Each row pairs one variable with the folder where the copy is placed; a null variable
        // means only HOME is set, which exercises the home-relative fallbacks.
        const char* variable;  // set to tmp/v; nullptr for HOME alone
        fs::path model;        // where the copy goes, below tmp
        CacheLayout layout;
    };
    // The folder name a flat torch cache uses for this model, relative to the
    // sentence_transformers folder inside it.
    const fs::path flat = "sentence_transformers/sentence-transformers_all-MiniLM-L6-v2";
    const std::vector<Case> cases = {
        {"HF_HUB_CACHE", fs::path("v") / HUB_NAME, CacheLayout::hub},
        {"HUGGINGFACE_HUB_CACHE", fs::path("v") / HUB_NAME, CacheLayout::hub},
        {"HF_HOME", fs::path("v/hub") / HUB_NAME, CacheLayout::hub},
        {"XDG_CACHE_HOME", fs::path("v/huggingface/hub") / HUB_NAME, CacheLayout::hub},
        {nullptr, fs::path("home/.cache/huggingface/hub") / HUB_NAME, CacheLayout::hub},
        {"SENTENCE_TRANSFORMERS_HOME", fs::path("v") / HUB_NAME, CacheLayout::hub},
        {"TORCH_HOME", "v" / flat, CacheLayout::flat},
        {"XDG_CACHE_HOME", fs::path("v/torch") / flat, CacheLayout::flat},
        {nullptr, fs::path("home/.cache/torch") / flat, CacheLayout::flat},
        {"XDG_DATA_HOME", fs::path("v/tramelo/models/all-MiniLM-L6-v2"), CacheLayout::flat},
        {nullptr, fs::path("home/.local/share/tramelo/models/all-MiniLM-L6-v2"), CacheLayout::flat},
    };
    // Each case gets its own root and its own EnvGuard, so a variable set for one row cannot leak
    // into the next. Example: the HF_HOME row sets HF_HOME=root/v and places the copy at
    // root/v/hub/models--…; the expected folder is then that path plus snapshots/<tiny snapshot
    // name>.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.string());
        TempDir root;
        EnvGuard local;
        // HOME is set in every row, even rows that set a variable, so these checks also show that
        // a set variable is found while HOME's cache is empty.
        local.set("HOME", (root / "home").string());
        fs::create_directories(root / "home");
        if (c.variable != nullptr) {
            local.set(c.variable, (root / "v").string());
        }
        fs::path expected_folder;
        if (c.layout == CacheLayout::hub) {
            // copy_hub_model takes the cache folder, not the model folder, and creates HUB_NAME
            // inside it; that is why the parent of c.model is passed.
            testing::copy_hub_model((root / c.model).parent_path());
            // For hub copies the result names the snapshot folder, not the model folder.
            expected_folder = root / c.model / "snapshots" / testing::tiny_snapshot().filename();
        } else {
            testing::copy_flat_model(root / c.model);
            expected_folder = root / c.model;
        }
        const ModelFiles files = find_model_files(MODEL);
        EXPECT_EQ(files.folder, expected_folder);
        EXPECT_EQ(files.format, WeightsFormat::safetensors);
        // Hub snapshots hold links: what comes back is the blob itself.
        EXPECT_EQ(files.config, fs::canonical(expected_folder / "config.json"));
        // symlink_status does not follow links, so this passes only if the weights path returned
        // is the resolved file and not the link inside the snapshot.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(files.weights)));
        EXPECT_EQ(files.pooling_config, fs::canonical(expected_folder / "1_Pooling" / "config.json"));
    }
}

// HF_HUB_CACHE names an empty folder, while HF_HOME's hub holds a complete copy.
TEST_F(ModelFilesTest, TheFirstHubVariableSetDecidesTheHubCache) {
    env.set("HF_HUB_CACHE", (tmp / "empty").string());
    env.set("HF_HOME", (tmp / "hf").string());
    testing::copy_hub_model(tmp / "hf" / "hub");
    // The lookup fails with the "not on this machine" reason rather than reaching HF_HOME. This
    // shows that the first hub variable set is the only hub cache tried.
    EXPECT_NE(error_of([] { find_model_files(MODEL); }).find("no está en este equipo"), std::string::npos);
    // The first place listed is the model folder inside HF_HUB_CACHE.
    EXPECT_EQ(model_places(MODEL).front().folder, tmp / "empty" / HUB_NAME);
}

TEST_F(ModelFilesTest, WithoutAHomeOrAVariableThereIsNowhereToLook) {
    // With HOME unset and every cache variable cleared by the fixture, there is no place to list,
    // and the error names HOME.
    env.set("HOME", std::nullopt);
    EXPECT_TRUE(model_places(MODEL).empty());
    EXPECT_NE(error_of([] { find_model_files(MODEL); }).find("HOME no da una ruta absoluta"),
              std::string::npos);
    // A relative HOME is treated like no HOME at all.
    env.set("HOME", "relative/home");
    EXPECT_TRUE(model_places(MODEL).empty());
}

TEST_F(ModelFilesTest, AnIncompleteCopyGivesWayToACompleteOne) {
    env.set("HF_HUB_CACHE", (tmp / "hub").string());
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    // copy_hub_model returns the model folder, here tmp/hub/models--…; without refs/main that hub
    // copy is incomplete.
    const fs::path hub = testing::copy_hub_model(tmp / "hub");
    fs::remove(hub / "refs" / "main");
    testing::copy_flat_model(tmp / "data" / "tramelo" / "models" / MODEL);
    // The incomplete hub copy does not end the search; the complete flat copy under XDG_DATA_HOME
    // is returned.
    EXPECT_EQ(find_model_files(MODEL).folder, tmp / "data" / "tramelo" / "models" / MODEL);
}

TEST_F(ModelFilesTest, AMissingOrDamagedCopySaysWhy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& model, const fs::path& snapshot)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no refs/main", [](const fs::path& m, const fs::path&) { fs::remove(m / "refs" / "main"); },
         "refs/main"},
        {"refs/main climbs out",
         [](const fs::path& m, const fs::path&) { put(m / "refs" / "main", "../../x"); },
         "no nombra una versión válida"},
        {"refs/main names no snapshot",
         [](const fs::path& m, const fs::path&) { put(m / "refs" / "main", "abc"); }, "falta la versión abc"},
        {"blob never arrived",
         [](const fs::path& m, const fs::path& s) {
             // Removing the canonical path deletes the blob the link points to and leaves a
             // dangling link. That gives a different reason than the next row, which removes the
             // link itself.
             fs::remove(fs::canonical(s / "model.safetensors"));
             (void)m;
         },
         "falta model.safetensors"},
        {"no weights at all", [](const fs::path&, const fs::path& s) { fs::remove(s / "model.safetensors"); },
         "faltan los pesos"},
        {"config blob missing",
         [](const fs::path&, const fs::path& s) { fs::remove(fs::canonical(s / "config.json")); },
         "falta config.json"},
        {"pooling missing",
         [](const fs::path&, const fs::path& s) { fs::remove(s / "1_Pooling" / "config.json"); },
         "falta 1_Pooling/config.json"},
        {"link leads outside the model folder",
         [](const fs::path& m, const fs::path& s) {
             // The copy goes beside the model folder, directly in the hub cache.
             const fs::path outside = m.parent_path() / "elsewhere.json";
             fs::copy_file(s / "config.json", outside);
             fs::remove(s / "config.json");
             // The link lives in m/snapshots/<snap>, so "../../../" climbs from the snapshot
             // through snapshots and the model folder to the hub cache, and resolves to
             // m.parent_path()/elsewhere.json.
             fs::create_symlink("../../../elsewhere.json", s / "config.json");
         },
         "apunta fuera de la carpeta del modelo"},
        {"vocabulary is a folder",
         [](const fs::path&, const fs::path& s) {
             fs::remove(s / "vocab.txt");
             // A folder now stands under the vocabulary file's name; the expected reason only has
             // to name the file.
             fs::create_directory(s / "vocab.txt");
         },
         "vocab.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        EnvGuard local;
        local.set("HF_HUB_CACHE", (root / "hub").string());
        const fs::path model = testing::copy_hub_model(root / "hub");
        // Damage is applied to a fresh copy each time and gets both the model folder and its
        // snapshot folder.
        c.damage(model, model / "snapshots" / testing::tiny_snapshot().filename());
        const std::string message = error_of([] { find_model_files(MODEL); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // Besides its own reason, every failure must carry the common sentence naming the model.
        EXPECT_NE(message.find("el modelo semántico all-MiniLM-L6-v2 no se puede usar"), std::string::npos);
    }
}

TEST_F(ModelFilesTest, NamesThatCouldLeaveTheCacheAreRefused) {
    // These names hold "..", are empty, have three parts, have a dot-led part or contain a space.
    // model_places refuses each one itself, before any folder is touched.
    for (const char* name : {"../x", "a/../b", "", "a/b/c", "org/.hidden", "x y"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(error_of([name] { model_places(name); }).find("no es válido"), std::string::npos);
    }
    // A name that already holds an organization is kept as the repository, while MODEL gains the
    // sentence-transformers organization.
    EXPECT_EQ(detail::repository_of("org/model-1.5"), "org/model-1.5");
    EXPECT_EQ(detail::repository_of(MODEL), "sentence-transformers/all-MiniLM-L6-v2");
}

TEST_F(ModelFilesTest, ReadsTheTinyModelsSettings) {
    // Points the hub cache at the checked-in tiny model rather than a copy; the call only reads
    // it.
    env.set("HF_HUB_CACHE", testing::tiny_model_root() / "hub");
    const ModelConfig c = read_model_config(find_model_files(MODEL));
    EXPECT_EQ(c.hidden_size, 32u);
    EXPECT_EQ(c.num_layers, 2u);
    EXPECT_EQ(c.num_heads, 4u);
    EXPECT_EQ(c.intermediate_size, 64u);
    EXPECT_EQ(c.vocab_size, 64u);
    EXPECT_EQ(c.max_positions, 40u);
    EXPECT_EQ(c.type_vocab_size, 2u);
    EXPECT_DOUBLE_EQ(c.layer_norm_eps, 1e-12);
    // The sentence model's own limit, not the tokenizer's model_max_length.
    EXPECT_EQ(c.max_seq_length, 32u);
}

// Each row overwrites one file of a fresh flat copy with bad content.
TEST_F(ModelFilesTest, SettingsThisEncoderCannotHonourAreRefused) {
    struct Case {
        const char* file;
        const char* content;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"config.json", "{not json", "config.json no es un objeto JSON válido"},
        {"config.json", "[1, 2]", "config.json no es un objeto JSON válido"},
        {"config.json",
         R"({"hidden_size": 30, "num_hidden_layers": 2, "num_attention_heads": 4, "intermediate_size": 64,
             "vocab_size": 64, "max_position_embeddings": 40, "type_vocab_size": 2})",
         "no es múltiplo"},
        {"config.json",
         R"({"hidden_size": 32, "num_hidden_layers": 2, "num_attention_heads": 4, "intermediate_size": 64,
             "vocab_size": 64, "max_position_embeddings": 40, "type_vocab_size": 2, "hidden_act": "gelu_new"})",
         "«hidden_act»"},
        {"config.json", R"({"hidden_size": "32"})", "«hidden_size» falta"},
        {"config.json", R"({"hidden_size": 32, "num_hidden_layers": -1, "num_attention_heads": 4})",
         "«num_hidden_layers»"},
        {"config.json",
         R"({"hidden_size": 32, "num_hidden_layers": 2, "num_attention_heads": 4, "intermediate_size": 64,
             "vocab_size": 64, "max_position_embeddings": 40, "type_vocab_size": 2, "layer_norm_eps": 0})",
         "«layer_norm_eps»"},
        {"sentence_bert_config.json", R"({"max_seq_length": 41})", "«max_seq_length»"},
        {"tokenizer_config.json", R"([true])", "tokenizer_config.json no es un objeto JSON"},
        {"1_Pooling/config.json",
         R"({"word_embedding_dimension": 32, "pooling_mode_cls_token": true, "pooling_mode_mean_tokens": false})",
         "solo admite la media"},
        {"1_Pooling/config.json", R"({"pooling_mode_mean_tokens": true, "pooling_mode_max_tokens": true})",
         "pooling_mode_max_tokens"},
        {"1_Pooling/config.json", R"({"word_embedding_dimension": 384, "pooling_mode_mean_tokens": true})",
         "«word_embedding_dimension» no coincide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.content);
        TempDir root;
        testing::copy_flat_model(root / "m");
        put(root / "m" / c.file, c.content);
        // files_in is called directly on the flat folder, skipping the search, so only
        // read_model_config's checks decide the outcome.
        const ModelFiles files = detail::files_in({root / "m", CacheLayout::flat});
        const std::string message = error_of([&files] { read_model_config(files); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
