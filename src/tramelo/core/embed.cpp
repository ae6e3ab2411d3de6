#include "tramelo/core/embed.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "tramelo/core/errors.hpp"

namespace tramelo::core {

Matrix Vectors::to_dense() const {
    Matrix m(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = indptr[r]; k < indptr[r + 1]; ++k) {
            m(r, indices[k]) = values[k];
        }
    }
    return m;
}

namespace {

// ---- UTF-8 to code points -------------------------------------------------------------------------------

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            const std::size_t need = (b0 >= 0xC2 && b0 <= 0xDF)   ? 1
                                     : (b0 >= 0xE0 && b0 <= 0xEF) ? 2
                                     : (b0 >= 0xF0 && b0 <= 0xF4) ? 3
                                                                  : 0;
            if (need > 0 && i + need < s.size()) {
                char32_t v = b0 & (0x3F >> need);
                bool ok = true;
                for (std::size_t k = 1; k <= need; ++k) {
                    const auto b = static_cast<unsigned char>(s[i + k]);
                    if ((b & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (b & 0x3F);
                }
                const bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                if (ok && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need + 1;
                }
            }
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool is_split_space(char32_t c) {
    // The white space at which words are split: the characters a Unicode-aware str.split() breaks at.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// ---- n-gram keys -----------------------------------------------------------------------------------------

// Up to five code points of 21 bits each, plus the length, packed into 128 bits: the default 3-5 range
// never needs a string per n-gram.
__extension__ typedef unsigned __int128 PackedKey;

struct PackedKeys {
    static constexpr int kMaxN = 5;
    using Key = PackedKey;
    static Key make(const char32_t* p, int n) {
        Key k = static_cast<Key>(n);
        for (int i = 0; i < n; ++i) {
            k = (k << 21) | static_cast<Key>(p[i] & 0x1FFFFF);
        }
        return k;
    }
    static std::uint64_t hash(const Key& k) {
        std::uint64_t lo = static_cast<std::uint64_t>(k);
        std::uint64_t hi = static_cast<std::uint64_t>(k >> 64);
        std::uint64_t h = lo * 0x9E3779B97F4A7C15ULL ^ (hi + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 32;
        return h;
    }
};

// Any length: the n-gram itself is the key. Only unusual ranges take this slower path.
struct StringKeys {
    using Key = std::u32string;
    static Key make(const char32_t* p, int n) { return Key(p, static_cast<std::size_t>(n)); }
    static std::uint64_t hash(const Key& k) {
        std::uint64_t h = 1469598103934665603ULL;
        for (char32_t c : k) {
            h = (h ^ c) * 1099511628211ULL;
        }
        h ^= h >> 32;
        return h;
    }
};

// Open-addressing hash table from key to a 32-bit value, with linear probing. Deterministic: no random
// seed, so the same texts always give the same feature order and the same float sums.
template <typename Traits>
class KeyTable {
public:
    using Key = typename Traits::Key;

    explicit KeyTable(std::size_t expected = 1024) { rehash(capacity_for(expected)); }

    // Returns the slot's value, inserting `fresh` for a new key; `inserted` tells which happened.
    std::uint32_t& find_or_insert(const Key& key, std::uint64_t h, std::uint32_t fresh, bool& inserted) {
        if ((size_ + 1) * 10 > slots_.size() * 7) {
            rehash(slots_.size() * 2);
        }
        std::size_t i = h & mask_;
        while (true) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.key = key;
                s.hash = h;
                s.value = fresh;
                ++size_;
                inserted = true;
                return s.value;
            }
            if (s.hash == h && s.key == key) {
                inserted = false;
                return s.value;
            }
            i = (i + 1) & mask_;
        }
    }

    // Asks the processor to start loading the slot where `h` would land: a large table lives outside the
    // cache, and issuing the loads ahead hides most of their latency.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

    void clear_keep_capacity() {
        for (auto& s : slots_) {
            s.used = false;
        }
        size_ = 0;
    }

private:
    struct Slot {
        Key key{};
        std::uint64_t hash = 0;
        std::uint32_t value = 0;
        bool used = false;
    };

    static std::size_t capacity_for(std::size_t n) {
        std::size_t c = 16;
        while (c * 7 < n * 10) {
            c *= 2;
        }
        return c;
    }

    void rehash(std::size_t cap) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
        size_ = 0;
        for (auto& s : old) {
            if (s.used) {
                std::size_t i = s.hash & mask_;
                while (slots_[i].used) {
                    i = (i + 1) & mask_;
                }
                slots_[i] = std::move(s);
                ++size_;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// One document's distinct n-grams with their counts, in first-seen order.
template <typename Traits>
struct DocCounts {
    std::vector<typename Traits::Key> keys;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> counts;
};

// The distinct words of one text with their counts, in first-seen order. Prose repeats its words, so taking
// the n-grams of each distinct word once, weighted by its count, does a fraction of the work.
class WordCounter {
public:
    struct Word {
        std::uint32_t start;
        std::uint32_t length;
        std::uint32_t count;
    };

    void count(const std::u32string& cps) {
        words_.clear();
        if (slots_.empty()) {
            slots_.assign(1 << 12, kEmpty);
        } else {
            std::fill(slots_.begin(), slots_.end(), kEmpty);
        }
        std::size_t i = 0;
        while (i < cps.size()) {
            while (i < cps.size() && is_split_space(cps[i])) {
                ++i;
            }
            if (i >= cps.size()) {
                break;
            }
            std::size_t j = i;
            std::uint64_t h = 0x9E3779B97F4A7C15ULL;
            while (j < cps.size() && !is_split_space(cps[j])) {
                h = (h ^ cps[j]) * 0x100000001B3ULL;
                ++j;
            }
            add(cps, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i), h ^ (h >> 29));
            i = j;
        }
    }

    const std::vector<Word>& words() const { return words_; }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    void add(const std::u32string& cps, std::uint32_t start, std::uint32_t length, std::uint64_t h) {
        if ((words_.size() + 1) * 2 > slots_.size()) {
            slots_.assign(slots_.size() * 2, kEmpty);
            for (std::uint32_t w = 0; w < words_.size(); ++w) {
                place(w, hashes_[w]);
            }
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t p = h & mask;; p = (p + 1) & mask) {
            const std::uint32_t w = slots_[p];
            if (w == kEmpty) {
                slots_[p] = static_cast<std::uint32_t>(words_.size());
                words_.push_back({start, length, 1});
                hashes_.resize(words_.size());
                hashes_.back() = h;
                return;
            }
            const Word& known = words_[w];
            if (hashes_[w] == h && known.length == length &&
                std::equal(cps.begin() + known.start, cps.begin() + known.start + length,
                           cps.begin() + start)) {
                ++words_[w].count;
                return;
            }
        }
    }

    void place(std::uint32_t w, std::uint64_t h) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t p = h & mask;
        while (slots_[p] != kEmpty) {
            p = (p + 1) & mask;
        }
        slots_[p] = w;
    }

    std::vector<Word> words_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> slots_;
};

// Character n-grams inside word boundaries: each word padded with one space on each side; for each length
// every window sliding by one; a padded word not longer than the length is taken once, whole, and the longer
// lengths are skipped for it.
template <typename Traits>
void count_ngrams(const std::string& text, int min_n, int max_n, KeyTable<Traits>& table, WordCounter& words,
                  DocCounts<Traits>& out) {
    table.clear_keep_capacity();
    const std::u32string cps = decode_utf8(text);
    words.count(cps);
    std::u32string padded;
    for (const auto& word : words.words()) {
        padded.assign(1, U' ');
        padded.append(cps, word.start, word.length);
        padded.push_back(U' ');
        const int len = static_cast<int>(padded.size());
        for (int n = min_n; n <= max_n; ++n) {
            const int take = std::min(n, len);
            int offset = 0;
            while (true) {
                const auto key = Traits::make(padded.data() + offset, take);
                const std::uint64_t h = Traits::hash(key);
                bool inserted = false;
                std::uint32_t& slot =
                    table.find_or_insert(key, h, static_cast<std::uint32_t>(out.keys.size()), inserted);
                if (inserted) {
                    out.keys.push_back(key);
                    out.hashes.push_back(h);
                    out.counts.push_back(word.count);
                } else {
                    out.counts[slot] += word.count;
                }
                if (offset + n >= len) {
                    break;
                }
                ++offset;
            }
            if (len <= n) {
                break;
            }
        }
    }
}

unsigned worker_count(std::size_t jobs) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(hw, std::max<std::size_t>(jobs, 1)));
}

// Runs f(index) for every index in [0, n), spread over the cores, each index on exactly one thread.
void parallel_for(std::size_t n, const std::function<void(std::size_t, unsigned)>& f) {
    const unsigned workers = worker_count(n);
    if (workers <= 1 || n < 2) {
        for (std::size_t i = 0; i < n; ++i) {
            f(i, 0);
        }
        return;
    }
    std::vector<std::thread> threads;
    std::exception_ptr error;
    std::mutex error_mutex;
    for (unsigned t = 0; t < workers; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (std::size_t i = t; i < n; i += workers) {
                    f(i, t);
                }
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) {
                    error = std::current_exception();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// The vocabulary of one batch, split into shards by hash so that both cores can add to it at once, each
// shard behind its own lock. Provisional ids depend on which thread came first; the final ids do not.
template <typename Traits>
struct Vocabulary {
    static constexpr unsigned kShardBits = 6;
    static constexpr unsigned kShards = 1u << kShardBits;
    static constexpr unsigned kLocalBits = 32 - kShardBits;

    struct Shard {
        std::mutex mutex;
        KeyTable<Traits> table{1 << 10};
        std::vector<std::uint32_t> df;
        // Where the feature was first met, as (document << 32 | first-seen position in it): sorting by it
        // numbers the features in the order they appear in the batch, whatever the threads did.
        std::vector<std::uint64_t> first;
    };

    static unsigned shard_of(std::uint64_t hash) { return static_cast<unsigned>(hash >> (64 - kShardBits)); }

    Shard shards[kShards];
};

// One document's features: provisional ids (shard and local id) with their counts.
struct DocFeatures {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> counts;
};

template <typename Traits>
void intern(Vocabulary<Traits>& vocab, std::size_t doc, const DocCounts<Traits>& dc, DocFeatures& out,
            std::vector<std::uint32_t>& by_shard, std::vector<std::uint32_t>& shard_start) {
    using V = Vocabulary<Traits>;
    const std::size_t m = dc.keys.size();
    out.ids.resize(m);
    out.counts = dc.counts;
    // Bucket the document's n-grams by shard so that each shard is locked once per document.
    shard_start.assign(V::kShards + 1, 0);
    for (std::size_t k = 0; k < m; ++k) {
        ++shard_start[V::shard_of(dc.hashes[k]) + 1];
    }
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        shard_start[sh + 1] += shard_start[sh];
    }
    by_shard.resize(m);
    {
        std::vector<std::uint32_t> fill(shard_start.begin(), shard_start.end() - 1);
        for (std::size_t k = 0; k < m; ++k) {
            by_shard[fill[V::shard_of(dc.hashes[k])]++] = static_cast<std::uint32_t>(k);
        }
    }
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        if (shard_start[sh] == shard_start[sh + 1]) {
            continue;
        }
        auto& shard = vocab.shards[sh];
        std::lock_guard lock(shard.mutex);
        constexpr std::uint32_t kAhead = 8;
        for (std::uint32_t p = shard_start[sh]; p < std::min(shard_start[sh] + kAhead, shard_start[sh + 1]);
             ++p) {
            shard.table.prefetch(dc.hashes[by_shard[p]]);
        }
        for (std::uint32_t p = shard_start[sh]; p < shard_start[sh + 1]; ++p) {
            if (p + kAhead < shard_start[sh + 1]) {
                shard.table.prefetch(dc.hashes[by_shard[p + kAhead]]);
            }
            const std::uint32_t k = by_shard[p];
            const std::uint64_t where = (static_cast<std::uint64_t>(doc) << 32) | k;
            bool inserted = false;
            const std::uint32_t local = shard.table.find_or_insert(
                dc.keys[k], dc.hashes[k], static_cast<std::uint32_t>(shard.df.size()), inserted);
            if (inserted) {
                if (shard.df.size() >= (1u << V::kLocalBits)) {
                    throw Error("demasiados n-gramas distintos para comparar este lote de documentos");
                }
                shard.df.push_back(0);
                shard.first.push_back(where);
            }
            ++shard.df[local];
            shard.first[local] = std::min(shard.first[local], where);
            out.ids[k] = (sh << V::kLocalBits) | local;
        }
    }
}

template <typename Traits>
Vectors tfidf(const std::vector<std::string>& texts, int min_n, int max_n) {
    using V = Vocabulary<Traits>;
    const std::size_t n_docs = texts.size();
    auto vocab = std::make_unique<V>();
    std::vector<DocFeatures> docs(n_docs);
    {
        const unsigned workers = worker_count(n_docs);
        // Scratch per thread, reused from one document to the next. The counting table starts small: a table
        // that fits in the cache matters more than avoiding a few early rehashes.
        struct Scratch {
            KeyTable<Traits> table{1 << 11};
            WordCounter words;
            DocCounts<Traits> counts;
            std::vector<std::uint32_t> by_shard, shard_start;
        };
        std::vector<Scratch> scratch(workers);
        parallel_for(n_docs, [&](std::size_t d, unsigned t) {
            Scratch& sc = scratch[t];
            sc.counts.keys.clear();
            sc.counts.hashes.clear();
            sc.counts.counts.clear();
            count_ngrams(texts[d], min_n, max_n, sc.table, sc.words, sc.counts);
            intern(*vocab, d, sc.counts, docs[d], sc.by_shard, sc.shard_start);
        });
    }

    // Final ids in order of first appearance in the batch.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        const auto& shard = vocab->shards[sh];
        for (std::uint32_t local = 0; local < shard.first.size(); ++local) {
            order.emplace_back(shard.first[local], (sh << V::kLocalBits) | local);
        }
    }
    std::sort(order.begin(), order.end());
    const std::size_t n_features = order.size();
    std::vector<std::vector<std::uint32_t>> remap(V::kShards);
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        remap[sh].resize(vocab->shards[sh].df.size());
    }
    std::vector<double> idf(n_features);
    for (std::size_t id = 0; id < n_features; ++id) {
        const std::uint32_t code = order[id].second;
        const unsigned sh = code >> V::kLocalBits;
        const std::uint32_t local = code & ((1u << V::kLocalBits) - 1);
        remap[sh][local] = static_cast<std::uint32_t>(id);
        // Smooth idf: as if one extra document held every n-gram once.
        idf[id] = std::log((1.0 + static_cast<double>(n_docs)) /
                           (1.0 + static_cast<double>(vocab->shards[sh].df[local]))) +
                  1.0;
    }
    order.clear();
    order.shrink_to_fit();
    vocab.reset();

    Vectors out;
    out.rows = n_docs;
    out.cols = n_features;
    out.indptr.assign(n_docs + 1, 0);
    for (std::size_t d = 0; d < n_docs; ++d) {
        out.indptr[d + 1] = out.indptr[d] + docs[d].ids.size();
    }
    out.indices.resize(out.indptr[n_docs]);
    out.values.resize(out.indptr[n_docs]);

    parallel_for(n_docs, [&](std::size_t d, unsigned) {
        DocFeatures& df = docs[d];
        const std::size_t m = df.ids.size();
        // Sorted by final id through one packed key: the id above, the entry's position below.
        std::vector<std::uint64_t> packed(m);
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint32_t code = df.ids[k];
            const std::uint32_t id = remap[code >> V::kLocalBits][code & ((1u << V::kLocalBits) - 1)];
            packed[k] = (static_cast<std::uint64_t>(id) << 32) | k;
        }
        std::sort(packed.begin(), packed.end());
        std::vector<double> weights(m);
        double sq = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const auto id = static_cast<std::uint32_t>(packed[k] >> 32);
            const auto entry = static_cast<std::uint32_t>(packed[k]);
            // Sublinear term frequency: a count c weighs 1 + ln c.
            weights[k] = (1.0 + std::log(static_cast<double>(df.counts[entry]))) * idf[id];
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
        std::vector<std::uint32_t>().swap(df.ids);
        std::vector<std::uint32_t>().swap(df.counts);
    });
    return out;
}

}  // namespace

Vectors TfidfEmbedder::embed(const std::vector<std::string>& texts) {
    if (texts.empty()) {
        return Vectors{};
    }
    const int min_n = std::max(1, ngram_range.first);
    const int max_n = ngram_range.second;
    if (max_n <= PackedKeys::kMaxN) {
        return tfidf<PackedKeys>(texts, min_n, max_n);
    }
    return tfidf<StringKeys>(texts, min_n, max_n);
}

SemanticEmbedder::SemanticEmbedder(std::string model) : model_name(std::move(model)) {
    // No sentence-embedding runtime is built into this program; the message is what the fallback records.
    throw Error("el motor semántico no está disponible en esta compilación (modelo " + model_name + ")");
}

Vectors SemanticEmbedder::embed(const std::vector<std::string>&) {
    throw Error("el motor semántico no está disponible en esta compilación");
}

std::vector<std::string>& last_fallback_reason() {
    static std::vector<std::string> reasons;
    return reasons;
}

std::unique_ptr<Embedder> get_embedder(bool prefer_semantic) {
    if (prefer_semantic) {
        try {
            return std::make_unique<SemanticEmbedder>();
        } catch (const std::exception& e) {
            last_fallback_reason().emplace_back(e.what());
        } catch (...) {
            last_fallback_reason().emplace_back("error desconocido al cargar el motor semántico");
        }
    }
    return std::make_unique<TfidfEmbedder>();
}

}  // namespace tramelo::core
