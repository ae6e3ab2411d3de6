#pragma once
// Finding a sentence model's files on the local disk and reading its settings. Nothing here downloads: a
// model is used only when a copy already sits in one of the caches the usual tools fill (model_download
// fills the first of them, and only when the user asks).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core::semantic {

// No copy of the model is on this computer at all, as opposed to one that is there but cannot be used: the
// first is what a user without the model expects, the second deserves its reason.
class ModelNotFoundError : public ModelError {
public:
    using ModelError::ModelError;
};

enum class WeightsFormat { safetensors, pytorch_bin };

// Where the files of one model are, each one already resolved to the real file it names.
struct ModelFiles {
    std::filesystem::path folder;  // the snapshot or flat folder the files were found in
    std::filesystem::path config;
    std::filesystem::path sentence_config;
    std::filesystem::path tokenizer_config;
    std::filesystem::path pooling_config;
    std::filesystem::path vocab;
    std::filesystem::path weights;
    WeightsFormat format = WeightsFormat::safetensors;
};

// Every size and switch the encoder and the tokenizer need, as the model's own files state them.
struct ModelConfig {
    std::size_t hidden_size = 0;
    std::size_t num_layers = 0;
    std::size_t num_heads = 0;
    std::size_t intermediate_size = 0;
    std::size_t vocab_size = 0;
    std::size_t max_positions = 0;
    std::size_t type_vocab_size = 0;
    double layer_norm_eps = 0;
    // Longest token sequence, [CLS] and [SEP] included, that the model is given.
    std::size_t max_seq_length = 0;
};

// The places a model may be stored, in the order they are searched, each with how its folder is laid out.
enum class CacheLayout { hub, flat };
struct ModelPlace {
    std::filesystem::path folder;  // the model's own folder: models--org--name (hub) or the flat folder
    CacheLayout layout = CacheLayout::hub;
};
std::vector<ModelPlace> model_places(std::string_view model_name);

// The model's folder in the hub cache, the first of model_places and the one a download fills; absent when
// no variable and no absolute HOME say where that cache is.
std::optional<ModelPlace> hub_place(std::string_view model_name);

// The first complete copy of the model among model_places. Throws ModelError saying why none could be used:
// the reason found in the first place that held anything of the model, else (ModelNotFoundError) every
// place searched.
ModelFiles find_model_files(std::string_view model_name);

// Reads and checks config.json, sentence_bert_config.json, tokenizer_config.json and 1_Pooling/config.json.
// Throws ModelError naming the file and what is wrong with it.
ModelConfig read_model_config(const ModelFiles& files);

namespace detail {

// The repository a model name stands for: a bare name belongs to the sentence-transformers organisation.
// Throws ModelError for a name that could reach outside a cache folder.
std::string repository_of(std::string_view model_name);

// The files of a model in one place; throws ModelError when they are missing or incomplete there.
ModelFiles files_in(const ModelPlace& place);

}  // namespace detail

}  // namespace tramelo::core::semantic
