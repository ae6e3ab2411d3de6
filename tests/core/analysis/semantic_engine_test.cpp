#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/safetensors.hpp"
#include "tramelo/core/semantic/wordpiece.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;

const char* const SEMANTIC_NAME = "Semántico (all-MiniLM-L6-v2)";

// Nothing of the machine's own caches is seen; the committed tiny model is, when `with_model`.
class SemanticEngineTest : public ::testing::Test {
protected:
    void use_model(bool with_model) {
        testing::hide_model_caches(env, tmp / "home");
        if (with_model) {
            env.set("HF_HUB_CACHE", (testing::tiny_model_root() / "hub").string());
        }
    }

    // The reference sequences written back as texts (a piece after "##" continues its word), those whose
    // normalised text the model's tokenizer turns into exactly that sequence, with their reference vectors.
    void texts_of_reference(std::vector<std::string>& texts, std::vector<std::vector<double>>& vectors) {
        const semantic::WordPieceTokenizer tokenizer = semantic::WordPieceTokenizer::from_file(
            testing::tiny_snapshot() / "vocab.txt", {.lowercase = true, .max_length = 256});
        std::vector<std::string> pieces;
        const std::string vocab = detail::read_file_bytes(testing::tiny_snapshot() / "vocab.txt");
        for (std::size_t at = 0; at < vocab.size();) {
            const std::size_t end = vocab.find('\n', at);
            pieces.push_back(vocab.substr(at, end - at));
            at = end == std::string::npos ? vocab.size() : end + 1;
        }
        const auto sequences = testing::tiny_reference_sequences();
        const auto reference = testing::tiny_reference_vectors("f32");
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            std::string text;
            for (std::size_t k = 1; k + 1 < sequences[s].size(); ++k) {
                const std::string& piece = pieces.at(static_cast<std::size_t>(sequences[s][k]));
                text += piece.rfind("##", 0) == 0 ? piece.substr(2) : (text.empty() ? "" : " ") + piece;
            }
            const std::string normalised = normalize_text(text);
            const std::vector<std::int32_t> ids = tokenizer.encode(normalised);
            if (!normalised.empty() && std::vector<int>(ids.begin(), ids.end()) == sequences[s]) {
                texts.push_back(normalised);
                vectors.push_back(reference[s]);
            }
        }
    }

    testing::EnvGuard env;
    testing::TempDir tmp;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        sum += a[k] * b[k];
    }
    return sum;
}

// Engine selection takes the model when it is there and falls back to TF-IDF, recording why, when it is
// not; asked for TF-IDF it tries nothing.
TEST_F(SemanticEngineTest, SelectionTakesTheModelWhenThereAndRecordsWhyNot) {
    for (const bool with_model : {true, false}) {
        SCOPED_TRACE(with_model ? "with the model" : "without it");
        use_model(with_model);
        const std::size_t before = last_fallback_reason().size();
        EXPECT_EQ(get_embedder(false)->name(), "TF-IDF local (n-gramas de caracteres)");
        EXPECT_EQ(last_fallback_reason().size(), before);

        const auto chosen = get_embedder(true);
        EXPECT_EQ(chosen->name(), with_model ? SEMANTIC_NAME : "TF-IDF local (n-gramas de caracteres)");
        EXPECT_EQ(last_fallback_reason().size(), before + (with_model ? 0 : 1));
        if (!with_model) {
            EXPECT_NE(last_fallback_reason().back().find("all-MiniLM-L6-v2"), std::string::npos)
                << last_fallback_reason().back();
            EXPECT_THROW(SemanticEmbedder(), ModelError);
        }
    }
}

// Texts in, through the model's tokenizer and encoder, give the vectors the reference implementation
// computed in double precision from the same pieces, each of unit length.
TEST_F(SemanticEngineTest, VectorsFromTextsMatchTheReference) {
    use_model(true);
    std::vector<std::string> texts;
    std::vector<std::vector<double>> expected;
    texts_of_reference(texts, expected);
    ASSERT_GE(texts.size(), 4u) << "the reference must hold sequences that plain texts give";
    SemanticEmbedder engine;
    std::size_t reported = 0;
    engine.watch.progress = [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, texts.size());
        reported = done;
    };
    const Vectors v = engine.embed(texts);
    EXPECT_EQ(reported, texts.size());
    ASSERT_EQ(v.rows, texts.size());
    ASSERT_EQ(v.cols, expected[0].size());
    for (std::size_t r = 0; r < v.rows; ++r) {
        double length = 0;
        for (std::size_t c = 0; c < v.cols; ++c) {
            EXPECT_EQ(v.indices[v.indptr[r] + c], c);
            const double x = v.values[v.indptr[r] + c];
            EXPECT_NEAR(x, expected[r][c], 1e-5) << texts[r] << " [" << c << "]";
            length += x * x;
        }
        EXPECT_NEAR(length, 1.0, 1e-6) << texts[r];
    }
    EXPECT_EQ(engine.embed({}).rows, 0u);
}

// A whole analysis with the model: the engine is named, and each document's similarity is its best cosine
// with another by the reference vectors.
TEST_F(SemanticEngineTest, AnAnalysisUsesTheModelEndToEnd) {
    use_model(true);
    std::vector<std::string> texts;
    std::vector<std::vector<double>> expected;
    texts_of_reference(texts, expected);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        tmp.write("doc/" + std::to_string(10 + i) + ".txt", texts[i]);
    }
    AnalyzeOptions options;
    options.prefer_semantic = true;
    const AnalysisResult result = analyze(tmp / "doc", -1.0, options);
    EXPECT_EQ(result.backend, SEMANTIC_NAME) << "the name looked for stays the backend's";
    EXPECT_FALSE(result.semantic_unavailable);
    // The tiny model lies where the pinned one is looked for: the line says what it is, and that it is not
    // the one expected.
    ASSERT_TRUE(result.model.has_value());
    EXPECT_EQ(result.model->layers, 2u);
    EXPECT_FALSE(result.model->pinned);
    EXPECT_EQ(summarize(result).engine_line,
              "Motor de comparación: Semántico (all-MiniLM-L6-v2 · 2 capas, 32 dimensiones, 91 kB) · no es el "
              "modelo previsto");
    ASSERT_EQ(result.readable_docs.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        double best = -2;
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (j != i) {
                best = std::max(best, dot(expected[i], expected[j]));
            }
        }
        ASSERT_TRUE(result.readable_docs[i]->similarity.has_value());
        EXPECT_NEAR(*result.readable_docs[i]->similarity, std::min(best, 1.0), 1e-5) << texts[i];
    }
}

// A copy of the model that is there but cannot be used makes the analysis fall back to TF-IDF, and the
// engine line says why, once: weights cut short, and weights finite but so enormous (3e38) that the
// encoder's sums overflow into NaN, which would leave three copies of one text ungrouped under a
// "Semántico" engine.
TEST_F(SemanticEngineTest, ARefusedModelFallsBackSayingWhy) {
    const std::string weights = detail::read_file_bytes(testing::tiny_snapshot() / "model.safetensors");
    std::string enormous = weights;
    const semantic::SafetensorsHeader header = semantic::parse_safetensors(weights);
    for (const auto& [name, entry] : header.tensors) {
        if (entry.dtype == "F32") {
            const float big = 3e38f;
            for (std::size_t at = header.data_start + entry.begin; at < header.data_start + entry.end; at += 4) {
                std::memcpy(enormous.data() + at, &big, 4);
            }
        }
    }
    struct Case {
        const char* name;
        std::string weights;
        std::string reason;  // part of the engine line
    };
    const std::vector<Case> cases = {
        {"weights cut short", weights.substr(0, weights.size() / 2), "no se puede usar"},
        {"enormous weights", enormous, "da vectores no válidos"},
    };
    const std::string text = "contrato de alquiler de vivienda entre ana y luis con fianza de dos meses";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::hide_model_caches(env, tmp / "home");
        fs::remove_all(tmp / "cache");
        const fs::path model = testing::copy_hub_model(tmp / "cache");
        const fs::path snapshot = model / "snapshots" / testing::tiny_snapshot().filename();
        fs::remove(snapshot / "model.safetensors");
        tmp.write(fs::relative(snapshot / "model.safetensors", tmp.path()).string(), c.weights);
        env.set("HF_HUB_CACHE", (tmp / "cache").string());
        fs::remove_all(tmp / "doc");
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            tmp.write(std::string("doc/") + name, text);
        }
        AnalyzeOptions options;
        options.prefer_semantic = true;
        const AnalysisResult result = analyze(tmp / "doc", 0.5, options);
        EXPECT_EQ(result.backend, "TF-IDF local (n-gramas de caracteres)");
        EXPECT_TRUE(result.semantic_unavailable);
        EXPECT_FALSE(result.model.has_value());
        EXPECT_EQ(result.groups.size(), 1u) << "the three copies of one text make a group";
        EXPECT_TRUE(result.singletons.empty());
        const std::string line = summarize(result).engine_line;
        EXPECT_EQ(line.rfind("Motor de comparación: TF-IDF local (n-gramas de caracteres) · la detección "
                             "inteligente no está disponible en este equipo (el modelo semántico all-MiniLM-L6-v2 ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_EQ(line.find(c.reason), line.rfind(c.reason)) << "said once: " << line;
    }
}

}  // namespace
}  // namespace tramelo::core
