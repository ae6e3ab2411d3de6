#pragma once
// Character n-grams of a batch of texts: words, padded n-gram keys, the hash table they are counted in, and
// the batch's vocabulary with feature ids that never depend on thread timing.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tramelo::core::ngrams {

// The white space at which words are split: the characters with the Unicode White_Space property, plus the
// information separators U+001C to U+001F.
bool is_word_space(char32_t c);

// ---- n-gram keys ----------------------------------------------------------------------------------------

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

// ---- The hash table -------------------------------------------------------------------------------------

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

// ---- Words and one document's n-grams -------------------------------------------------------------------

// The distinct words of one text with their counts, in first-seen order. Prose repeats its words, so taking
// the n-grams of each distinct word once, weighted by its count, does a fraction of the work.
class WordCounter {
public:
    struct Word {
        std::uint32_t start;
        std::uint32_t length;
        std::uint32_t count;
    };

    void count(const std::u32string& cps);
    const std::vector<Word>& words() const { return words_; }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    void add(const std::u32string& cps, std::uint32_t start, std::uint32_t length, std::uint64_t h);
    void place(std::uint32_t w, std::uint64_t h);

    std::vector<Word> words_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> slots_;
};

// One document's distinct n-grams with their counts, in first-seen order.
template <typename Traits>
struct DocCounts {
    std::vector<typename Traits::Key> keys;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> counts;
};

// Adds to `out` the character n-grams of `text`, from min_n to max_n code points, taken inside word
// boundaries: each word padded with one space on each side; for each length every window sliding by one; a
// padded word not longer than the length is taken once, whole, and the longer lengths are skipped for it.
// `table` and `words` are scratch space, reused from one text to the next.
template <typename Traits>
void count_ngrams(const std::string& text, int min_n, int max_n, KeyTable<Traits>& table, WordCounter& words,
                  DocCounts<Traits>& out);

// ---- The vocabulary -------------------------------------------------------------------------------------

// The vocabulary of one batch, split into shards by hash so that every core can add to it at once, each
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

// Adds document `doc`'s n-grams to the vocabulary, counting each in one more document, and gives their
// provisional ids in `out`. Safe to call from several threads at once. `by_shard` and `shard_start` are
// scratch space. Throws Error when a shard runs out of ids.
template <typename Traits>
void intern(Vocabulary<Traits>& vocab, std::size_t doc, const DocCounts<Traits>& dc, DocFeatures& out,
            std::vector<std::uint32_t>& by_shard, std::vector<std::uint32_t>& shard_start);

// The final feature ids, 0 to size() - 1 in order of first appearance in the batch, with the number of
// documents holding each.
class FeatureIds {
public:
    template <typename Traits>
    explicit FeatureIds(const Vocabulary<Traits>& vocab);

    std::size_t size() const { return document_frequency_.size(); }
    // The final id of a provisional one.
    std::uint32_t final_id(std::uint32_t provisional) const {
        return remap_[provisional >> local_bits_][provisional & ((1u << local_bits_) - 1)];
    }
    // How many documents hold the feature with this final id.
    std::uint32_t document_frequency(std::size_t id) const { return document_frequency_[id]; }

private:
    unsigned local_bits_;
    std::vector<std::vector<std::uint32_t>> remap_;
    std::vector<std::uint32_t> document_frequency_;
};

}  // namespace tramelo::core::ngrams
