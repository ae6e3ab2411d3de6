#pragma once
// The sentence encoder: a BERT model run on the processor, token ids in, one unit-length vector per
// sequence out (the mean of the last hidden states over the sequence's tokens).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tramelo/core/semantic/model_files.hpp"
#include "tramelo/core/semantic/weights.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core::semantic {

// The token ids of one text as the tokenizer gives them, [CLS] first and [SEP] last.
using TokenIds = std::vector<std::int32_t>;

// How many tokens one pass through the layers takes at most: enough to keep every core busy in the matrix
// products, little enough that a batch's activations stay within some tens of megabytes (about 60 MB for a
// model of 384 dimensions) and that a stop asked for is heard soon.
inline constexpr std::size_t BATCH_TOKENS = 4096;

class Encoder {
public:
    // Takes the weights the settings call for, by their names in a BERT checkpoint (with or without a
    // leading "bert."). Throws ModelError when one is missing, has another shape, or holds a value that is
    // not a finite number.
    Encoder(const ModelConfig& config, TensorMap weights);

    // Reads the settings and the weights of a model found on disk (model_files.hpp).
    static Encoder load(const ModelFiles& files);

    const ModelConfig& config() const { return config_; }
    std::size_t dimension() const { return config_.hidden_size; }

    // Row-major [sequences.size() x dimension()]: one unit-length vector per sequence, in input order.
    // Every sequence must hold from 1 to max_seq_length ids, each below the vocabulary's size; otherwise
    // InvalidValueError and nothing is computed. Sequences of like lengths are run together, in batches of at
    // most BATCH_TOKENS tokens; `watch` hears how many sequences are done after each batch and may stop the
    // work between batches.
    std::vector<float> encode(const std::vector<TokenIds>& sequences, const WorkWatch& watch = {}) const;

private:
    // y[T x out] = x[T x in] · wᵀ + b, with w stored [out x in] as checkpoints hold it.
    struct Linear {
        std::vector<float> w;
        std::vector<float> b;
        std::size_t out = 0;
        std::size_t in = 0;
    };
    struct Norm {
        std::vector<float> gamma;
        std::vector<float> beta;
    };
    struct Layer {
        Linear qkv;  // query, key and value stacked: one product instead of three
        Linear attention_out;
        Norm attention_norm;
        Linear intermediate;
        Linear output;
        Norm output_norm;
    };

    void run_batch(const std::vector<TokenIds>& sequences, const std::vector<std::size_t>& order,
                   std::size_t first, std::size_t last, float* out) const;

    ModelConfig config_;
    std::vector<float> word_embeddings_;
    std::vector<float> position_embeddings_;
    std::vector<float> token_type_embeddings_;
    Norm embedding_norm_;
    std::vector<Layer> layers_;
};

// The encoder of the model `model_name` as found on this machine (find_model_files), loaded once; a model
// that is missing, incomplete or damaged is a ModelError saying why.
Encoder load_encoder(std::string_view model_name);

}  // namespace tramelo::core::semantic
