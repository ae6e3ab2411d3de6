// Times the sentence encoder on a random model of the real one's sizes (all-MiniLM-L6-v2: 384 dimensions,
// 6 layers, 12 heads, 1536 intermediate, 30,522 pieces, sequences of up to 256), since the real weights are
// not at hand: loading its safetensors file once, then encoding batches of full-length and of mixed-length
// sequences. Prints the figures and the peak memory. Usage: encoder_bench [SEQUENCES]   (default 200)
// bench/compare_torch.sh runs it beside the same model in PyTorch.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tramelo/core/semantic/encoder.hpp"
#include "tramelo/core/semantic/safetensors.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tramelo::core::semantic;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Sizes of the model the bench imitates; max_positions exceeds max_seq_length, so the position
// table is larger than any sequence here uses.
ModelConfig mini_lm() {
    ModelConfig c;
    c.hidden_size = 384;
    c.num_layers = 6;
    c.num_heads = 12;
    c.intermediate_size = 1536;
    c.vocab_size = 30522;
    c.max_positions = 512;
    c.type_vocab_size = 2;
    c.layer_norm_eps = 1e-12;
    c.max_seq_length = 256;
    return c;
}

// Every tensor the encoder reads, with small random values, as a safetensors file in 32-bit floats.
void write_random_model(const fs::path& path, const ModelConfig& c) {
    // Names and shapes in the order they are written; matrices are stored as {output, input}, e.g.
    // intermediate.dense is {1536, 384} and output.dense {384, 1536}.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> shapes = {
        {"embeddings.word_embeddings.weight", {c.vocab_size, c.hidden_size}},
        {"embeddings.position_embeddings.weight", {c.max_positions, c.hidden_size}},
        {"embeddings.token_type_embeddings.weight", {c.type_vocab_size, c.hidden_size}},
        {"embeddings.LayerNorm.weight", {c.hidden_size}},
        {"embeddings.LayerNorm.bias", {c.hidden_size}},
    };
    for (std::size_t n = 0; n < c.num_layers; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        for (const char* part : {"attention.self.query", "attention.self.key", "attention.self.value",
                                 "attention.output.dense"}) {
            shapes.push_back({p + part + ".weight", {c.hidden_size, c.hidden_size}});
            shapes.push_back({p + part + ".bias", {c.hidden_size}});
        }
        shapes.push_back({p + "intermediate.dense.weight", {c.intermediate_size, c.hidden_size}});
        shapes.push_back({p + "intermediate.dense.bias", {c.intermediate_size}});
        shapes.push_back({p + "output.dense.weight", {c.hidden_size, c.intermediate_size}});
        shapes.push_back({p + "output.dense.bias", {c.hidden_size}});
        for (const char* norm : {"attention.output.LayerNorm", "output.LayerNorm"}) {
            shapes.push_back({p + norm + ".weight", {c.hidden_size}});
            shapes.push_back({p + norm + ".bias", {c.hidden_size}});
        }
    }
    // ordered_json keeps insertion order, so header offsets ascend in the same order the data loop
    // below writes the tensors.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::size_t offset = 0;
    for (const auto& [name, shape] : shapes) {
        std::size_t count = 1;
        for (std::size_t d : shape) {
            count *= d;
        }
        // Offsets count bytes from the end of the header; the word embeddings take 30522 × 384 × 4
        // = 46,881,792 bytes, so the next tensor starts at that offset.
        header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + 4 * count}}};
        offset += 4 * count;
    }
    const std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    // The file starts with the header's length as 8 little-endian bytes, written one byte at a
    // time whatever the host order, then the JSON header, then the data.
    std::uint64_t n = text.size();
    for (int i = 0; i < 8; ++i, n >>= 8) {
        out.put(static_cast<char>(n & 0xff));
    }
    out << text;
    // A fixed seed and a small spread make every run write the same model, with values near zero.
    std::mt19937 rng(1);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> values;
    for (const auto& [name, shape] : shapes) {
        std::size_t count = 1;
        for (std::size_t d : shape) {
            count *= d;
        }
        // One buffer is resized and reused for each tensor instead of holding all the weights at
        // once.
        values.resize(count);
        for (float& v : values) {
            v = normal(rng);
        }
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(4 * count));
    }
}

void run(const Encoder& encoder, const char* label, const std::vector<TokenIds>& sequences) {
    std::size_t tokens = 0;
    for (const auto& s : sequences) {
        tokens += s.size();
    }
    // Only encode is timed; counting tokens and building the sequences stay outside the clock.
    const auto t = Clock::now();
    const std::vector<float> v = encoder.encode(sequences);
    const double s = seconds_since(t);
    std::printf("%-28s %6zu sequences %8zu tokens  %7.2f s  %8.0f tokens/s  %7.1f sequences/s\n", label,
                sequences.size(), tokens, s, static_cast<double>(tokens) / s,
                static_cast<double>(sequences.size()) / s);
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument parses as 0 sequences.
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const ModelConfig config = mini_lm();
    tramelo::testing::TempDir tmp;
    const fs::path file = tmp / "model.safetensors";
    // The model file is written before any clock starts, so its generation is left out of the load
    // figures.
    write_random_model(file, config);

    auto t = Clock::now();
    // Reading and building are timed apart to separate parsing the file from the encoder's own
    // setup.
    const TensorMap weights = read_safetensors(file);
    const double read = seconds_since(t);
    t = Clock::now();
    const Encoder encoder(config, weights);
    const double build = seconds_since(t);
    std::printf("load: %.1f MB, read and checked in %.3f s, encoder built in %.3f s\n",
                static_cast<double>(fs::file_size(file)) / 1e6, read, build);

    std::mt19937 rng(2);
    std::uniform_int_distribution<std::int32_t> id(1000, static_cast<std::int32_t>(config.vocab_size - 1));
    // Ids are drawn from 1000 up to the last vocabulary id, then the first and last positions are
    // overwritten with 101 and 102.
    const auto sequence = [&](std::size_t len) {
        TokenIds s(len);
        for (auto& x : s) {
            x = id(rng);
        }
        s.front() = 101;
        s.back() = 102;
        return s;
    };
    std::vector<TokenIds> full;
    std::vector<TokenIds> mixed;
    // Lengths spread evenly over 2 to 256 by a fixed rule, so that bench/torch_encoder_reference.py can
    // take the very same ones.
    for (std::size_t i = 0; i < count; ++i) {
        full.push_back(sequence(config.max_seq_length));
        // Lengths are 2 + (i*97) mod 255: i = 0, 1, 2, 3 give 2, 99, 196, 38; since 97 and 255
        // share no factor, any 255 consecutive i cover 2 to 256 once each.
        mixed.push_back(sequence(2 + (i * 97) % (config.max_seq_length - 1)));
    }
    run(encoder, "full length (256)", full);
    run(encoder, "mixed lengths (2 to 256)", mixed);
    // ru_maxrss is the whole process's peak, so it includes writing the model and encoding both
    // batches.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
