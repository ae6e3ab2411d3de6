#include "tramelo/core/analysis/embed.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "tramelo/core/analysis/tfidf.hpp"
#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/encoder.hpp"
#include "tramelo/core/semantic/model_download.hpp"
#include "tramelo/core/semantic/wordpiece.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

struct SemanticEmbedder::Model {
    semantic::Encoder encoder;
    semantic::WordPieceTokenizer tokenizer;
};

SemanticEmbedder::SemanticEmbedder(std::string model)
    : model_name(std::move(model)), name_(semantic_engine_text(model_name)) {
    const semantic::ModelFiles files = semantic::find_model_files(model_name);
    try {
        semantic::Encoder encoder = semantic::Encoder::load(files);
        semantic::WordPieceTokenizer tokenizer = semantic::WordPieceTokenizer::from_file(
            files.vocab, semantic::tokenizer_options_from_config(detail::read_file_bytes(files.tokenizer_config),
                                                                 encoder.config().max_seq_length));
        // Every piece the tokenizer can give must have a row in the model's embeddings.
        if (tokenizer.vocab_size() > encoder.config().vocab_size) {
            throw ModelError("vocab.txt tiene más piezas que filas la tabla de embeddings del modelo");
        }
        loaded_ = semantic::describe_model(files, encoder.config());
        model_ = std::make_unique<Model>(Model{std::move(encoder), std::move(tokenizer)});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ModelError("el modelo semántico " + model_name + " no se puede usar: " + e.what());
    }
}

SemanticEmbedder::~SemanticEmbedder() = default;

std::string semantic_engine_text(std::string_view model) {
    std::string text = "Semántico (";
    text += model;
    text += ')';
    return text;
}

namespace {

// Whether every row of `rows` (each `dim` wide) is a unit vector of finite values: what a dot product needs
// to be a cosine. Weights that are finite but enormous overflow inside the encoder and come out as NaN.
bool are_unit_vectors(const std::vector<float>& rows, std::size_t dim) {
    constexpr double TOLERANCE = 1e-3;
    for (std::size_t at = 0; at < rows.size(); at += dim) {
        double length = 0;
        for (std::size_t c = 0; c < dim; ++c) {
            const double x = rows[at + c];
            if (!std::isfinite(x)) {
                return false;
            }
            length += x * x;
        }
        if (!(std::abs(length - 1.0) <= TOLERANCE)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Vectors SemanticEmbedder::embed(std::vector<std::string> texts) {
    refused_.clear();
    name_ = semantic_engine_text(model_name);
    if (texts.empty()) {
        return Vectors{};
    }
    const std::vector<semantic::TokenIds> ids = model_->tokenizer.encode_batch(texts);
    const std::size_t n = texts.size();
    std::vector<float> rows = model_->encoder.encode(ids, watch);
    // The model's vectors are dense: every row holds every dimension.
    const std::size_t dim = model_->encoder.dimension();
    if (!are_unit_vectors(rows, dim)) {
        // The texts are still here for this: vectors of two engines cannot be compared, so all of them
        // are TF-IDF's.
        refused_ = "el modelo semántico " + model_name +
                   " no se puede usar: da vectores no válidos (valores no finitos o de longitud distinta de "
                   "1); sus pesos pueden estar dañados";
        last_fallback_reason().push_back(refused_);
        TfidfEmbedder fallback;
        fallback.watch = watch;
        name_ = fallback.name();
        return fallback.embed(std::move(texts));
    }
    texts = {};
    Vectors v;
    v.rows = n;
    v.cols = dim;
    // Made whole and then handed over: growing the default one-entry offsets in place is the same, but
    // GCC 12 at -O3 then believes the new entries are written past the old single one.
    std::vector<std::size_t> indptr(n + 1);
    for (std::size_t r = 0; r <= n; ++r) {
        indptr[r] = r * dim;
    }
    v.indptr = std::move(indptr);
    v.indices.resize(v.rows * dim);
    for (std::size_t k = 0; k < v.indices.size(); ++k) {
        v.indices[k] = static_cast<std::uint32_t>(k % dim);
    }
    v.values = std::move(rows);
    return v;
}

std::vector<std::string>& last_fallback_reason() {
    static std::vector<std::string> reasons;
    return reasons;
}

std::unique_ptr<Embedder> get_embedder(bool prefer_semantic, std::string* refused_because) {
    if (prefer_semantic) {
        try {
            return std::make_unique<SemanticEmbedder>();
        } catch (const semantic::ModelNotFoundError& e) {
            last_fallback_reason().emplace_back(e.what());
        } catch (const std::exception& e) {
            last_fallback_reason().emplace_back(e.what());
            if (refused_because != nullptr) {
                *refused_because = e.what();
            }
        } catch (...) {
            last_fallback_reason().emplace_back("error desconocido al cargar el motor semántico");
            if (refused_because != nullptr) {
                *refused_because = last_fallback_reason().back();
            }
        }
    }
    return std::make_unique<TfidfEmbedder>();
}

}  // namespace tramelo::core
