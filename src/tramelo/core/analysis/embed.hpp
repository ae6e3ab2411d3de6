#pragma once
// The similarity engines: texts in, unit-length vectors out, so that a dot product is a cosine similarity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// Row vectors stored sparse: row r holds the feature ids indices[indptr[r] .. indptr[r+1]) in ascending
// order with their weights. A dense batch of a few thousand documents over every n-gram they contain would
// take tens of gigabytes; rows, norms and dot products are exactly those of the dense form.
struct Vectors {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::size_t> indptr{0};
    std::vector<std::uint32_t> indices;
    std::vector<float> values;

    std::size_t nnz(std::size_t r) const { return indptr[r + 1] - indptr[r]; }
};

class Embedder {
public:
    virtual ~Embedder() = default;
    virtual std::string name() const = 0;
    // Takes the texts whole, so that an engine can let them go as soon as it no longer needs them: on a
    // large folder they are a good part of the memory an analysis holds.
    virtual Vectors embed(std::vector<std::string> texts) = 0;

    // Set by whoever runs the engine: a stop requested ends `embed` early with CancelledError, and an engine
    // that works in steps says through its progress how many of its texts are done.
    WorkWatch watch;
};

// A sentence-embedding engine backed by a local model: the model's own tokenizer and encoder, loaded once
// from the files found on this machine (semantic/model_files.hpp). Nothing is downloaded: a model that is
// missing, incomplete or damaged fails construction with a ModelError saying why, and engine selection
// then falls back to TF-IDF. A model whose vectors turn out not to be vectors (a value that is not finite,
// a row that is not of unit length: weights finite but enormous overflow on the way) is refused at `embed`,
// which then gives TF-IDF's vectors of the same texts and says why through `refused`.
class SemanticEmbedder : public Embedder {
public:
    explicit SemanticEmbedder(std::string model_name = "all-MiniLM-L6-v2");
    ~SemanticEmbedder() override;
    std::string name() const override { return name_; }
    Vectors embed(std::vector<std::string> texts) override;
    // What was loaded under `model_name`, as its own files describe it.
    const LoadedModel& loaded_model() const { return loaded_; }
    // Why the last `embed` gave TF-IDF's vectors instead of the model's; empty when it gave the model's.
    const std::string& refused() const { return refused_; }

    std::string model_name;

private:
    struct Model;
    std::unique_ptr<Model> model_;
    std::string name_;
    LoadedModel loaded_;
    std::string refused_;
};

// How the semantic engine is named with what it says of its model: "Semántico (all-MiniLM-L6-v2)".
std::string semantic_engine_text(std::string_view model);

// Why the semantic engine could not be built, one entry per failed attempt; kept for diagnosis only.
std::vector<std::string>& last_fallback_reason();

// The semantic engine when wanted and available, else TF-IDF (tfidf.hpp). Never fails for want of a model.
// When a copy of the model was found but refused, `refused_because` (if given) receives why; it is left
// empty when the model is simply not on this computer.
std::unique_ptr<Embedder> get_embedder(bool prefer_semantic = true, std::string* refused_because = nullptr);

}  // namespace tramelo::core
