#include "tramelo/core/semantic/encoder.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <numeric>
#include <string>
#include <utility>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/join.hpp"
#include "tramelo/core/util/parallel.hpp"

namespace tramelo::core::semantic {

namespace {

constexpr float INV_SQRT2 = static_cast<float>(1.0 / std::numbers::sqrt2);

// Rows are handed to the threads in blocks this long: enough work per block to be worth a hand-over.
constexpr std::size_t ROW_BLOCK = 64;

std::string shape_text(const std::vector<std::size_t>& shape) {
    std::vector<std::string> parts;
    for (std::size_t d : shape) {
        parts.push_back(std::to_string(d));
    }
    return "[" + join(parts, ", ") + "]";
}

// The weights of one checkpoint, found by name and checked against the shape the settings call for. Each is
// taken out of the table, so the model is never held twice.
class WeightTable {
public:
    explicit WeightTable(TensorMap& w) : w_(w) {
        // Checkpoints saved from a model with a task head carry the encoder under "bert.".
        if (w.count("embeddings.word_embeddings.weight") == 0 &&
            w.count("bert.embeddings.word_embeddings.weight")) {
            prefix_ = "bert.";
        }
    }

    std::vector<float> take(const std::string& name, const std::vector<std::size_t>& shape) {
        auto it = w_.find(prefix_ + name);
        if (it == w_.end()) {
            // Checkpoints converted from TensorFlow name the LayerNorm parameters gamma and beta.
            const auto dot = name.rfind('.');
            const std::string last = name.substr(dot + 1);
            const std::string alias = last == "weight" ? "gamma" : last == "bias" ? "beta" : "";
            if (name.find("LayerNorm") != std::string::npos && !alias.empty()) {
                it = w_.find(prefix_ + name.substr(0, dot + 1) + alias);
            }
        }
        if (it == w_.end()) {
            throw ModelError("a los pesos del modelo les falta el tensor «" + name + "»");
        }
        if (it->second.shape != shape) {
            throw ModelError("el tensor «" + name + "» de los pesos tiene la forma " +
                             shape_text(it->second.shape) + " y el modelo pide " + shape_text(shape));
        }
        for (float v : it->second.values) {
            if (!std::isfinite(v)) {
                throw ModelError("el tensor «" + name +
                                 "» de los pesos tiene valores que no son números finitos");
            }
        }
        return std::move(it->second.values);
    }

private:
    TensorMap& w_;
    std::string prefix_;
};

// Runs f(first, last) over [0, rows) in blocks of ROW_BLOCK rows on every core.
template <typename F>
void for_row_blocks(std::size_t rows, F&& f) {
    const std::size_t blocks = (rows + ROW_BLOCK - 1) / ROW_BLOCK;
    parallel_for(blocks,
                 [&](std::size_t b, unsigned) { f(b * ROW_BLOCK, std::min(rows, (b + 1) * ROW_BLOCK)); });
}

}  // namespace

Encoder::Encoder(const ModelConfig& config, TensorMap weights) : config_(config) {
    WeightTable w(weights);
    const std::size_t h = config.hidden_size;
    const std::size_t inter = config.intermediate_size;
    const auto linear = [&w](const std::string& name, std::size_t out, std::size_t in) {
        return Linear{w.take(name + ".weight", {out, in}), w.take(name + ".bias", {out}), out, in};
    };
    const auto norm = [&w, h](const std::string& name) {
        return Norm{w.take(name + ".weight", {h}), w.take(name + ".bias", {h})};
    };
    word_embeddings_ = w.take("embeddings.word_embeddings.weight", {config.vocab_size, h});
    position_embeddings_ = w.take("embeddings.position_embeddings.weight", {config.max_positions, h});
    token_type_embeddings_ = w.take("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h});
    embedding_norm_ = norm("embeddings.LayerNorm");
    for (std::size_t n = 0; n < config.num_layers; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        Layer layer;
        layer.qkv = Linear{{}, {}, 3 * h, h};
        for (const char* part : {"query", "key", "value"}) {
            const Linear l = linear(p + "attention.self." + part, h, h);
            layer.qkv.w.insert(layer.qkv.w.end(), l.w.begin(), l.w.end());
            layer.qkv.b.insert(layer.qkv.b.end(), l.b.begin(), l.b.end());
        }
        layer.attention_out = linear(p + "attention.output.dense", h, h);
        layer.attention_norm = norm(p + "attention.output.LayerNorm");
        layer.intermediate = linear(p + "intermediate.dense", inter, h);
        layer.output = linear(p + "output.dense", h, inter);
        layer.output_norm = norm(p + "output.LayerNorm");
        layers_.push_back(std::move(layer));
    }
}

Encoder Encoder::load(const ModelFiles& files) {
    const ModelConfig config = read_model_config(files);
    try {
        return Encoder(config, read_weights(files));
    } catch (const std::bad_alloc&) {
        throw ModelError("no hay memoria suficiente para cargar el modelo semántico");
    }
}

Encoder load_encoder(std::string_view model_name) {
    const ModelFiles files = find_model_files(model_name);
    try {
        return Encoder::load(files);
    } catch (const ModelError& e) {
        throw ModelError("el modelo semántico " + std::string(model_name) + " no se puede usar: " + e.what());
    }
}

namespace {

void apply(const auto& l, const float* x, std::size_t rows, float* y) {
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy(l.b.begin(), l.b.end(), y + r * l.out);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(l.out),
                static_cast<int>(l.in), 1.0f, x, static_cast<int>(l.in), l.w.data(), static_cast<int>(l.in),
                1.0f, y, static_cast<int>(l.out));
}

// out = LayerNorm(a + residual) row by row, over `width` columns. The statistics are taken in double:
// with an epsilon of 1e-12, a row's variance must not lose the digits float would drop.
void add_and_norm(const float* a, const float* residual, const auto& norm, double eps, std::size_t rows,
                  std::size_t width, float* out) {
    for_row_blocks(rows, [&](std::size_t first, std::size_t last) {
        std::vector<float> sum(width);
        for (std::size_t r = first; r < last; ++r) {
            const float* ar = a + r * width;
            for (std::size_t c = 0; c < width; ++c) {
                sum[c] = residual != nullptr ? ar[c] + residual[r * width + c] : ar[c];
            }
            double mean = 0;
            for (float v : sum) {
                mean += v;
            }
            mean /= static_cast<double>(width);
            double var = 0;
            for (float v : sum) {
                var += (v - mean) * (v - mean);
            }
            var /= static_cast<double>(width);
            const double inv = 1.0 / std::sqrt(var + eps);
            float* o = out + r * width;
            for (std::size_t c = 0; c < width; ++c) {
                o[c] = static_cast<float>((sum[c] - mean) * inv) * norm.gamma[c] + norm.beta[c];
            }
        }
    });
}

// Each of the len rows of `block` (len x len) becomes its softmax; long blocks share their rows out.
void softmax_rows(float* block, std::size_t len) {
    const auto rows = [block, len](std::size_t first, std::size_t last) {
        for (float* row = block + first * len; row != block + last * len; row += len) {
            const float top = *std::max_element(row, row + len);
            float total = 0;
            for (std::size_t j = 0; j < len; ++j) {
                row[j] = std::exp(row[j] - top);
                total += row[j];
            }
            const float inv = 1.0f / total;
            for (std::size_t j = 0; j < len; ++j) {
                row[j] *= inv;
            }
        }
    };
    if (len >= 2 * ROW_BLOCK) {
        for_row_blocks(len, rows);
    } else {
        rows(0, len);
    }
}

}  // namespace

void Encoder::run_batch(const std::vector<TokenIds>& sequences, const std::vector<std::size_t>& order,
                        std::size_t first, std::size_t last, float* out) const {
    const std::size_t h = config_.hidden_size;
    const std::size_t heads = config_.num_heads;
    const std::size_t dh = h / heads;
    const std::size_t inter = config_.intermediate_size;
    const std::size_t count = last - first;
    std::vector<std::size_t> start(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
        start[k + 1] = start[k] + sequences[order[first + k]].size();
    }
    // The sequences are packed one after another with no padding: every product works on real tokens only,
    // and attention looks within each sequence's own rows.
    const std::size_t rows = start[count];

    std::vector<float> x(rows * h);
    std::vector<float> tmp(rows * h);
    for (std::size_t k = 0; k < count; ++k) {
        const TokenIds& ids = sequences[order[first + k]];
        for (std::size_t p = 0; p < ids.size(); ++p) {
            float* row = tmp.data() + (start[k] + p) * h;
            const float* word = word_embeddings_.data() + static_cast<std::size_t>(ids[p]) * h;
            const float* pos = position_embeddings_.data() + p * h;
            for (std::size_t c = 0; c < h; ++c) {
                row[c] = word[c] + pos[c] + token_type_embeddings_[c];
            }
        }
    }
    add_and_norm(tmp.data(), nullptr, embedding_norm_, config_.layer_norm_eps, rows, h, x.data());

    std::vector<float> qkv(rows * 3 * h);
    std::vector<float> context(rows * h);
    std::vector<float> hidden(rows * inter);
    const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(dh)));
    // One head of one sequence at a time: memory grows with the square of the longest sequence only.
    std::vector<float> scores;
    const int ld = static_cast<int>(3 * h);

    for (const Layer& layer : layers_) {
        apply(layer.qkv, x.data(), rows, qkv.data());
        // Attention within each sequence and head, as products over the strided query, key and value
        // columns: BLAS spreads the larger ones over the cores by itself.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t len = start[k + 1] - start[k];
            const int n = static_cast<int>(len);
            scores.resize(len * len);
            for (std::size_t head = 0; head < heads; ++head) {
                const float* base = qkv.data() + start[k] * 3 * h + head * dh;
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, static_cast<int>(dh), scale, base,
                            ld, base + h, ld, 0.0f, scores.data(), n);
                softmax_rows(scores.data(), len);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, static_cast<int>(dh), n, 1.0f,
                            scores.data(), n, base + 2 * h, ld, 0.0f,
                            context.data() + start[k] * h + head * dh, static_cast<int>(h));
            }
        }
        apply(layer.attention_out, context.data(), rows, tmp.data());
        add_and_norm(tmp.data(), x.data(), layer.attention_norm, config_.layer_norm_eps, rows, h, x.data());

        apply(layer.intermediate, x.data(), rows, hidden.data());
        for_row_blocks(rows, [&](std::size_t a, std::size_t b) {
            // The exact GELU, with erf, that the model was trained with.
            for (float* v = hidden.data() + a * inter; v != hidden.data() + b * inter; ++v) {
                *v = 0.5f * *v * (1.0f + std::erf(*v * INV_SQRT2));
            }
        });
        apply(layer.output, hidden.data(), rows, tmp.data());
        add_and_norm(tmp.data(), x.data(), layer.output_norm, config_.layer_norm_eps, rows, h, x.data());
    }

    // Mean over every token of the sequence, [CLS] and [SEP] included, then unit length; in double, since
    // a long sequence adds hundreds of rows.
    std::vector<double> mean(h);
    for (std::size_t k = 0; k < count; ++k) {
        std::fill(mean.begin(), mean.end(), 0.0);
        for (std::size_t r = start[k]; r < start[k + 1]; ++r) {
            for (std::size_t c = 0; c < h; ++c) {
                mean[c] += x[r * h + c];
            }
        }
        double norm = 0;
        for (double v : mean) {
            norm += v * v;
        }
        norm = std::sqrt(norm);
        float* o = out + order[first + k] * h;
        for (std::size_t c = 0; c < h; ++c) {
            o[c] = norm > 0 ? static_cast<float>(mean[c] / norm) : 0.0f;
        }
    }
}

std::vector<float> Encoder::encode(const std::vector<TokenIds>& sequences, const WorkWatch& watch) const {
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const TokenIds& ids = sequences[i];
        if (ids.empty() || ids.size() > config_.max_seq_length) {
            throw InvalidValueError("la secuencia " + std::to_string(i + 1) + " tiene " +
                                    std::to_string(ids.size()) + " piezas; el modelo admite de 1 a " +
                                    std::to_string(config_.max_seq_length));
        }
        for (std::int32_t id : ids) {
            if (id < 0 || static_cast<std::size_t>(id) >= config_.vocab_size) {
                throw InvalidValueError("la secuencia " + std::to_string(i + 1) + " tiene la pieza " +
                                        std::to_string(id) + ", fuera del vocabulario del modelo");
            }
        }
    }
    std::vector<float> out(sequences.size() * config_.hidden_size);
    // Longest first, so each batch holds sequences of like lengths and the threads that share out its
    // attention get like amounts of work.
    std::vector<std::size_t> order(sequences.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sequences[a].size() > sequences[b].size(); });
    watch.report(0, sequences.size());
    std::size_t first = 0;
    while (first < order.size()) {
        watch.check();
        std::size_t last = first;
        std::size_t tokens = 0;
        while (last < order.size() &&
               (last == first || tokens + sequences[order[last]].size() <= BATCH_TOKENS)) {
            tokens += sequences[order[last]].size();
            ++last;
        }
        run_batch(sequences, order, first, last, out.data());
        first = last;
        watch.report(first, sequences.size());
    }
    return out;
}

}  // namespace tramelo::core::semantic
