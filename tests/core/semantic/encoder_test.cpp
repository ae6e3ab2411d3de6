#include "tramelo/core/semantic/encoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/safetensors.hpp"

namespace tramelo::core::semantic {
namespace {

namespace fs = std::filesystem;

std::vector<TokenIds> reference_sequences() {
    std::vector<TokenIds> out;
    for (const auto& s : testing::tiny_reference_sequences()) {
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

// The committed hub cache's files, with the weights of one variant in place of its own.
ModelFiles tiny_files(const fs::path& weights = {}, WeightsFormat format = WeightsFormat::safetensors) {
    testing::EnvGuard env;
    env.set("HF_HUB_CACHE", (testing::tiny_model_root() / "hub").string());
    ModelFiles files = find_model_files("all-MiniLM-L6-v2");
    if (!weights.empty()) {
        files.weights = weights;
        files.format = format;
    }
    return files;
}

// Largest difference between the encoder's rows and the reference vectors.
double max_difference(const std::vector<float>& got, const std::vector<std::vector<double>>& want,
                      std::size_t dim) {
    EXPECT_EQ(got.size(), want.size() * dim);
    double worst = 0;
    for (std::size_t r = 0; r < want.size() && (r + 1) * dim <= got.size(); ++r) {
        EXPECT_EQ(want[r].size(), dim);
        for (std::size_t c = 0; c < dim; ++c) {
            worst = std::max(worst, std::abs(static_cast<double>(got[r * dim + c]) - want[r][c]));
        }
    }
    return worst;
}

TEST(EncoderTest, MatchesTheReferenceInEveryPrecision) {
    const fs::path variants = testing::tiny_model_root() / "variants";
    // Against the float64 forward pass of the same stored weights, the only error left is float arithmetic.
    // Against the 32-bit weights, 16-bit storage adds its own rounding: each weight moves by up to half a
    // unit in the last of 11 (F16) or 8 (BF16) bits, and the tolerance is eight such units of the format,
    // several times what the tiny model shows (about 1e-3 and 4e-3).
    const struct {
        const char* precision;
        fs::path weights;
        WeightsFormat format;
        double rounding;
    } cases[] = {
        {"f32", {}, WeightsFormat::safetensors, 1e-6},
        {"f16", variants / "f16" / "model.safetensors", WeightsFormat::safetensors, 8 * 0x1p-11},
        {"bf16", variants / "bf16" / "model.safetensors", WeightsFormat::safetensors, 8 * 0x1p-8},
        {"f32", variants / "bin-f32" / "pytorch_model.bin", WeightsFormat::pytorch_bin, 1e-6},
        {"f16", variants / "bin-f16" / "pytorch_model.bin", WeightsFormat::pytorch_bin, 8 * 0x1p-11},
        {"bf16", variants / "bin-bf16" / "pytorch_model.bin", WeightsFormat::pytorch_bin, 8 * 0x1p-8},
    };
    const std::vector<TokenIds> sequences = reference_sequences();
    const auto f32 = testing::tiny_reference_vectors("f32");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.precision) + " " + c.weights.string());
        const Encoder encoder = Encoder::load(tiny_files(c.weights, c.format));
        ASSERT_EQ(encoder.dimension(), 32u);
        const std::vector<float> got = encoder.encode(sequences);
        EXPECT_LT(max_difference(got, testing::tiny_reference_vectors(c.precision), 32), 1e-6);
        EXPECT_LT(max_difference(got, f32, 32), c.rounding);
    }
}

TEST(EncoderTest, AVectorDoesNotDependOnItsCompanyOrItsBatch) {
    const Encoder encoder = Encoder::load(tiny_files());
    const std::vector<TokenIds> sequences = reference_sequences();
    const auto reference = testing::tiny_reference_vectors("f32");
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(max_difference(encoder.encode({sequences[i]}), {reference[i]}, 32), 1e-6);
    }
    // Enough full-length sequences for several batches, mixed with short ones and given in an order of
    // their own: each row must still be its sequence's vector, in input order.
    std::vector<TokenIds> many;
    std::vector<std::vector<double>> expected;
    for (std::size_t i = 0, tokens = 0; tokens < 5 * BATCH_TOKENS / 2; ++i) {
        const std::size_t k = (i * 5) % sequences.size();
        many.push_back(sequences[k]);
        expected.push_back(reference[k]);
        tokens += sequences[k].size();
    }
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    const WorkWatch watch{
        {}, [&reports](std::size_t done, std::size_t total) { reports.emplace_back(done, total); }};
    EXPECT_LT(max_difference(encoder.encode(many, watch), expected, 32), 1e-6);
    ASSERT_GE(reports.size(), 3u) << "one report before the work and one after each batch";
    EXPECT_EQ(reports.front(), std::make_pair(std::size_t{0}, many.size()));
    EXPECT_EQ(reports.back(), std::make_pair(many.size(), many.size()));
    EXPECT_TRUE(encoder.encode({}).empty());
}

TEST(EncoderTest, AStopAskedForEndsTheWorkBetweenBatches) {
    const Encoder encoder = Encoder::load(tiny_files());
    std::stop_source stop;
    std::size_t reports = 0;
    const WorkWatch watch{stop.get_token(), [&](std::size_t done, std::size_t) {
                              ++reports;
                              if (done > 0) {
                                  stop.request_stop();
                              }
                          }};
    const std::vector<TokenIds> many(BATCH_TOKENS, reference_sequences().back());
    EXPECT_THROW(encoder.encode(many, watch), CancelledError);
    EXPECT_EQ(reports, 2u) << "the stop is heard before the second batch";
}

TEST(EncoderTest, RefusesSequencesTheModelCannotTake) {
    const Encoder encoder = Encoder::load(tiny_files());
    const struct {
        TokenIds ids;
        const char* reason;
    } cases[] = {
        {{}, "la secuencia 2 tiene 0 piezas; el modelo admite de 1 a 32"},
        {TokenIds(33, 5), "la secuencia 2 tiene 33 piezas"},
        {{2, 64, 3}, "la secuencia 2 tiene la pieza 64, fuera del vocabulario"},
        {{2, -1, 3}, "la secuencia 2 tiene la pieza -1, fuera del vocabulario"},
        {{2, std::numeric_limits<std::int32_t>::max(), 3}, "fuera del vocabulario"},
    };
    for (const auto& c : cases) {
        try {
            encoder.encode({{2, 3}, c.ids});
            ADD_FAILURE() << c.reason;
        } catch (const InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(EncoderTest, RefusesWeightsThatDoNotFitTheSettings) {
    const ModelFiles files = tiny_files();
    const ModelConfig config = read_model_config(files);
    const TensorMap good = read_safetensors(files.weights);
    const struct {
        const char* what;
        std::function<void(TensorMap&)> change;
        const char* reason;
    } cases[] = {
        {"missing", [](TensorMap& w) { w.erase("encoder.layer.1.output.dense.bias"); },
         "les falta el tensor «encoder.layer.1.output.dense.bias»"},
        {"transposed",
         [](TensorMap& w) {
             w["encoder.layer.0.intermediate.dense.weight"].shape = {32, 64};
         },
         "tiene la forma [32, 64] y el modelo pide [64, 32]"},
        {"not a number",
         [](TensorMap& w) {
             w["embeddings.LayerNorm.bias"].values[3] = std::numeric_limits<float>::quiet_NaN();
         },
         "no son números finitos"},
        {"vocabulary smaller than the settings",
         [](TensorMap& w) {
             auto& t = w["embeddings.word_embeddings.weight"];
             t.shape[0] = 63;
             t.values.resize(63 * 32);
         },
         "«embeddings.word_embeddings.weight»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TensorMap w = good;
        c.change(w);
        try {
            Encoder(config, w);
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }

    // A checkpoint of a model with a task head keeps the encoder under "bert." and gives the same vectors.
    TensorMap prefixed;
    for (const auto& [name, t] : good) {
        prefixed.emplace("bert." + name, t);
    }
    EXPECT_LT(max_difference(Encoder(config, prefixed).encode(reference_sequences()),
                             testing::tiny_reference_vectors("f32"), 32),
              1e-6);
}

TEST(EncoderTest, AMissingPartialOrDamagedModelSaysWhy) {
    const auto put = [](const fs::path& p, const std::string& content) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    };
    const struct {
        const char* what;
        std::function<void(const fs::path& snapshot)> damage;  // nullptr: no model at all
        const char* reason;
    } cases[] = {
        {"missing", nullptr, "no está en este equipo"},
        {"download cut short", [](const fs::path& s) { fs::remove(fs::canonical(s / "model.safetensors")); },
         "falta model.safetensors"},
        {"weights cut short",
         [](const fs::path& s) { fs::resize_file(fs::canonical(s / "model.safetensors"), 1000); },
         "model.safetensors está dañado"},
        {"settings damaged", [&put](const fs::path& s) { put(s / "config.json", "{"); }, "config.json no es"},
        {"weights of another size",
         [&put](const fs::path& s) {
             std::string config = testing::read_file(s / "config.json");
             config.replace(config.find("\"vocab_size\": 64"), 16, "\"vocab_size\": 65");
             put(s / "config.json", config);
         },
         "«embeddings.word_embeddings.weight» de los pesos tiene la forma [64, 32] y el modelo pide [65, "
         "32]"},
        {"old weights that would run code",
         [](const fs::path& s) {
             fs::remove(s / "model.safetensors");
             testing::write_zip(s / "pytorch_model.bin",
                                {{"m/data.pkl",
                                  "\x80\x02"
                                  "cos\nsystem\n."}},
                                0);
         },
         "pide «os.system»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir tmp;
        testing::EnvGuard env;
        env.set("HF_HUB_CACHE", (tmp / "hub").string());
        env.set("HOME", tmp.path().string());
        for (const char* var :
             {"HF_HOME", "XDG_CACHE_HOME", "SENTENCE_TRANSFORMERS_HOME", "TORCH_HOME", "XDG_DATA_HOME"}) {
            env.set(var, std::nullopt);
        }
        if (c.damage) {
            const fs::path model = testing::copy_hub_model(tmp / "hub");
            c.damage(model / "snapshots" / testing::tiny_snapshot().filename());
        }
        try {
            load_encoder("all-MiniLM-L6-v2");
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("el modelo semántico all-MiniLM-L6-v2 no se puede usar: ", 0), 0u)
                << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
