#include "tramelo/core/analysis/tfidf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "tramelo/core/analysis/ngrams.hpp"
#include "tramelo/core/util/memory.hpp"
#include "tramelo/core/util/parallel.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

namespace {

// Documents whose rows are written between two hand-backs of their counts' memory.
constexpr std::size_t kRowStretch = 4096;

// Each document's distinct n-grams with their counts, and the batch's vocabulary.
template <typename Traits>
std::vector<ngrams::DocFeatures> count_batch(const std::vector<std::string>& texts, int min_n, int max_n,
                                             ngrams::Vocabulary<Traits>& vocab, const WorkWatch& watch) {
    const std::size_t n_docs = texts.size();
    std::vector<ngrams::DocFeatures> docs(n_docs);
    // Scratch per thread, reused from one document to the next. The counting table starts small: a table
    // that fits in the cache matters more than avoiding a few early rehashes.
    struct Scratch {
        ngrams::KeyTable<Traits> table{1 << 11};
        ngrams::WordCounter words;
        ngrams::DocCounts<Traits> counts;
        std::vector<std::uint32_t> by_shard, shard_start;
    };
    std::vector<Scratch> scratch(worker_count(n_docs));
    parallel_for(n_docs, [&](std::size_t d, unsigned t) {
        // Counting is most of the engine's time: a stop asked for is heeded between documents.
        watch.check();
        Scratch& sc = scratch[t];
        sc.counts.keys.clear();
        sc.counts.hashes.clear();
        sc.counts.counts.clear();
        ngrams::count_ngrams(texts[d], min_n, max_n, sc.table, sc.words, sc.counts);
        ngrams::intern(vocab, d, sc.counts, docs[d], sc.by_shard, sc.shard_start);
    });
    return docs;
}

// Smooth idf: as if one extra document held every n-gram once.
std::vector<double> smooth_idf(const ngrams::FeatureIds& ids, std::size_t n_docs) {
    std::vector<double> idf(ids.size());
    for (std::size_t id = 0; id < ids.size(); ++id) {
        idf[id] = std::log((1.0 + static_cast<double>(n_docs)) /
                           (1.0 + static_cast<double>(ids.document_frequency(id)))) +
                  1.0;
    }
    return idf;
}

// What writing a row needs besides the row, kept per thread from one document to the next.
struct RowScratch {
    std::vector<std::uint64_t> packed, spare;
    std::vector<double> weights;
};

// Sorts keys holding a final id in their upper half by that id, below `id_limit` and distinct: a radix sort
// in 11-bit digits, a couple of linear passes where a comparison sort spent most of a row's time.
void sort_by_id(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& spare, std::size_t id_limit) {
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    spare.resize(keys.size());
    std::array<std::uint32_t, kBuckets> start{};
    for (unsigned shift = 32; shift < 64 && (id_limit - 1) >> (shift - 32) != 0; shift += kDigitBits) {
        start.fill(0);
        for (const std::uint64_t key : keys) {
            ++start[(key >> shift) & (kBuckets - 1)];
        }
        std::uint32_t at = 0;
        for (std::uint32_t& s : start) {
            at += std::exchange(s, at);
        }
        for (const std::uint64_t key : keys) {
            spare[start[(key >> shift) & (kBuckets - 1)]++] = key;
        }
        keys.swap(spare);
    }
}

// Writes one document's row at out.indptr[d]: its features by final id, each weighing (1 + ln count) * idf,
// scaled to length 1. Frees the document's features as it goes.
void write_row(ngrams::DocFeatures& doc, const ngrams::FeatureIds& ids, const std::vector<double>& idf,
               std::size_t d, Vectors& out, RowScratch& scratch) {
    const std::size_t m = doc.ids.size();
    // Sorted by final id through one packed key: the id above, the entry's position below.
    std::vector<std::uint64_t>& packed = scratch.packed;
    packed.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        packed[k] = (static_cast<std::uint64_t>(ids.final_id(doc.ids[k])) << 32) | k;
    }
    sort_by_id(packed, scratch.spare, ids.size());
    std::vector<double>& weights = scratch.weights;
    weights.resize(m);
    double sq = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const auto id = static_cast<std::uint32_t>(packed[k] >> 32);
        const auto entry = static_cast<std::uint32_t>(packed[k]);
        // Sublinear term frequency: a count c weighs 1 + ln c.
        weights[k] = (1.0 + std::log(static_cast<double>(doc.counts[entry]))) * idf[id];
        sq += weights[k] * weights[k];
    }
    const double norm = sq > 0.0 ? std::sqrt(sq) : 1.0;
    // Scaled in double, then stored as float and scaled again in float so that each stored row has
    // length 1 in the precision the products are computed in.
    const std::size_t base = out.indptr[d];
    float sqf = 0.0f;
    for (std::size_t k = 0; k < m; ++k) {
        const float v = static_cast<float>(weights[k] / norm);
        out.indices[base + k] = static_cast<std::uint32_t>(packed[k] >> 32);
        out.values[base + k] = v;
        sqf += v * v;
    }
    float normf = std::sqrt(sqf);
    if (normf == 0.0f) {
        normf = 1.0f;
    }
    for (std::size_t k = 0; k < m; ++k) {
        out.values[base + k] /= normf;
    }
    // Free as we go: the weights now hold what these said.
    std::vector<std::uint32_t>().swap(doc.ids);
    std::vector<std::uint32_t>().swap(doc.counts);
}

template <typename Traits>
Vectors tfidf(std::vector<std::string>& texts, int min_n, int max_n, const WorkWatch& watch) {
    const std::size_t n_docs = texts.size();
    auto vocab = std::make_unique<ngrams::Vocabulary<Traits>>();
    std::vector<ngrams::DocFeatures> docs = count_batch(texts, min_n, max_n, *vocab, watch);
    // Counted: the weights need the texts no more, and the rows are about to take as much room again.
    texts = {};
    return_free_memory();
    const ngrams::FeatureIds ids(*vocab);
    vocab.reset();
    const std::vector<double> idf = smooth_idf(ids, n_docs);

    Vectors out;
    out.rows = n_docs;
    out.cols = ids.size();
    out.indptr.assign(n_docs + 1, 0);
    for (std::size_t d = 0; d < n_docs; ++d) {
        out.indptr[d + 1] = out.indptr[d] + docs[d].ids.size();
    }
    // The rows take as much room as the counts they are made from, so they are written a stretch of
    // documents at a time, each stretch's counts handed back before the next: the two never both take
    // their full room. The rows' room is reserved once, so it is never copied, and only taken up (and
    // zeroed) a stretch at a time.
    out.indices.reserve(out.indptr[n_docs]);
    out.values.reserve(out.indptr[n_docs]);
    std::vector<RowScratch> scratch(worker_count(kRowStretch));
    for (std::size_t begin = 0; begin < n_docs; begin += kRowStretch) {
        const std::size_t end = std::min(n_docs, begin + kRowStretch);
        out.indices.resize(out.indptr[end]);
        out.values.resize(out.indptr[end]);
        parallel_for(end - begin, [&](std::size_t i, unsigned worker) {
            write_row(docs[begin + i], ids, idf, begin + i, out, scratch[worker]);
        });
        return_free_memory();
    }
    return out;
}

}  // namespace

Vectors TfidfEmbedder::embed(std::vector<std::string> texts) {
    if (texts.empty()) {
        return Vectors{};
    }
    const int min_n = std::max(1, ngram_range.first);
    const int max_n = ngram_range.second;
    if (max_n <= ngrams::PackedKeys::kMaxN) {
        return tfidf<ngrams::PackedKeys>(texts, min_n, max_n, watch);
    }
    return tfidf<ngrams::StringKeys>(texts, min_n, max_n, watch);
}

}  // namespace tramelo::core
