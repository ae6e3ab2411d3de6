/*
 * Counts one text's character n-grams and merges them into a batch-wide vocabulary whose final
 * numbering does not depend on thread timing. count_ngrams splits the text into words and counts
 * the distinct ones with WordCounter's own open-addressing table. It then adds each distinct
 * word's padded n-grams, weighted by the word's count, to a DocCounts through a reusable KeyTable.
 * intern buckets one document's n-grams by shard, locks each touched shard once, and records per
 * feature its document count and earliest (document, position). FeatureIds runs after every intern
 * has finished and numbers features by that earliest position.
 */
#include "tramelo/core/analysis/ngrams.hpp"

#include <algorithm>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core::ngrams {

bool is_word_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// ---- Words ----------------------------------------------------------------------------------------------

void WordCounter::count(const std::u32string& cps) {
    // The slot count starts at 4096 and only ever doubles, so it stays a power of two, which the
    // masks in add and place rely on; a reused counter keeps its grown size and is only emptied.
    words_.clear();
    if (slots_.empty()) {
        slots_.assign(1 << 12, kEmpty);
    } else {
        std::fill(slots_.begin(), slots_.end(), kEmpty);
    }
    std::size_t i = 0;
    while (i < cps.size()) {
        while (i < cps.size() && is_word_space(cps[i])) {
            ++i;
        }
        if (i >= cps.size()) {
            break;
        }
        std::size_t j = i;
        // A fixed starting value keeps word hashes, and so slot choice, the same from run to run.
        std::uint64_t h = 0x9E3779B97F4A7C15ULL;
        while (j < cps.size() && !is_word_space(cps[j])) {
            h = (h ^ cps[j]) * 0x100000001B3ULL;
            ++j;
        }
        // Only the low bits pick a slot (h & mask), so the shift folds high bits down into them.
        add(cps, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i), h ^ (h >> 29));
        i = j;
    }
}

void WordCounter::add(const std::u32string& cps, std::uint32_t start, std::uint32_t length, std::uint64_t h) {
    // Keeps at least half the slots empty: 4096 slots hold 2048 words, and the 2049th doubles the
    // table to 8192 and re-places every word from its stored hash.
    if ((words_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(slots_.size() * 2, kEmpty);
        for (std::uint32_t w = 0; w < words_.size(); ++w) {
            place(w, hashes_[w]);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    // Linear probing always ends, because the check above leaves empty slots.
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
        // A word's start points at its first occurrence, so a match compares this occurrence's
        // code points against that one.
        if (hashes_[w] == h && known.length == length &&
            std::equal(cps.begin() + known.start, cps.begin() + known.start + length, cps.begin() + start)) {
            ++words_[w].count;
            return;
        }
    }
}

// Used only while regrowing, where words are already distinct, so it only looks for an empty slot
// and compares no keys.
void WordCounter::place(std::uint32_t w, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t p = h & mask;
    while (slots_[p] != kEmpty) {
        p = (p + 1) & mask;
    }
    slots_[p] = w;
}

// ---- One document's n-grams -----------------------------------------------------------------------------

template <typename Traits>
void count_ngrams(const std::string& text, int min_n, int max_n, KeyTable<Traits>& table, WordCounter& words,
                  DocCounts<Traits>& out) {
    table.clear_keep_capacity();
    const std::u32string cps = utf8::decode(text);
    words.count(cps);
    std::u32string padded;
    for (const auto& word : words.words()) {
        // Example: word "de" becomes " de " (len 4); n=3 gives " de" and "de " (offset 1 reaches
        // the end); n=4 gives " de " once; n=5 is then skipped.
        padded.assign(1, U' ');
        padded.append(cps, word.start, word.length);
        padded.push_back(U' ');
        const int len = static_cast<int>(padded.size());
        for (int n = min_n; n <= max_n; ++n) {
            // A padded word shorter than n is taken whole, as one key of its own length.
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
                    // For a known key, the table's value is the index into out's parallel vectors,
                    // as stored when the key was new.
                    out.counts[slot] += word.count;
                }
                if (offset + n >= len) {
                    break;
                }
                ++offset;
            }
            // Every longer n would only repeat the same whole padded word.
            if (len <= n) {
                break;
            }
        }
    }
}

// ---- The vocabulary -------------------------------------------------------------------------------------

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
        // Counting sort: shard sizes are tallied one place to the right, so the prefix sum below
        // turns them into start offsets.
        ++shard_start[V::shard_of(dc.hashes[k]) + 1];
    }
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        shard_start[sh + 1] += shard_start[sh];
    }
    by_shard.resize(m);
    {
        // Write cursors per shard. Within a shard, n-grams stay in their first-seen order.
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
        // Loads for the next eight n-grams are started early to hide the table's cache misses
        // while the lock is held.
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
            // Packs the document and first-seen position so that one integer compare orders them
            // by batch position.
            const std::uint64_t where = (static_cast<std::uint64_t>(doc) << 32) | k;
            bool inserted = false;
            const std::uint32_t local = shard.table.find_or_insert(
                dc.keys[k], dc.hashes[k], static_cast<std::uint32_t>(shard.df.size()), inserted);
            if (inserted) {
                // A local id must fit in kLocalBits so that it packs with the shard number into 32
                // bits.
                if (shard.df.size() >= (1u << V::kLocalBits)) {
                    throw Error("demasiados n-gramas distintos para comparar este lote de documentos");
                }
                shard.df.push_back(0);
                shard.first.push_back(where);
            }
            // Keys in a DocCounts are distinct, so each document adds at most one here, making df
            // a document count.
            ++shard.df[local];
            // Whichever thread inserted first, the earliest position wins.
            shard.first[local] = std::min(shard.first[local], where);
            out.ids[k] = (sh << V::kLocalBits) | local;
        }
    }
}

// Sorts all features by earliest (document, position), which no two features share, so the order
// is total. It then gives each its rank as final id, filling remap_ from provisional codes and
// copying document frequencies into final-id order.
template <typename Traits>
FeatureIds::FeatureIds(const Vocabulary<Traits>& vocab) : local_bits_(Vocabulary<Traits>::kLocalBits) {
    using V = Vocabulary<Traits>;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        const auto& shard = vocab.shards[sh];
        for (std::uint32_t local = 0; local < shard.first.size(); ++local) {
            order.emplace_back(shard.first[local], (sh << V::kLocalBits) | local);
        }
    }
    std::sort(order.begin(), order.end());
    remap_.resize(V::kShards);
    for (unsigned sh = 0; sh < V::kShards; ++sh) {
        remap_[sh].resize(vocab.shards[sh].df.size());
    }
    document_frequency_.resize(order.size());
    for (std::size_t id = 0; id < order.size(); ++id) {
        const std::uint32_t code = order[id].second;
        const unsigned sh = code >> V::kLocalBits;
        const std::uint32_t local = code & ((1u << V::kLocalBits) - 1);
        remap_[sh][local] = static_cast<std::uint32_t>(id);
        document_frequency_[id] = vocab.shards[sh].df[local];
    }
}

// The two key kinds the embedder uses.
template void count_ngrams(const std::string&, int, int, KeyTable<PackedKeys>&, WordCounter&,
                           DocCounts<PackedKeys>&);
template void count_ngrams(const std::string&, int, int, KeyTable<StringKeys>&, WordCounter&,
                           DocCounts<StringKeys>&);
template void intern(Vocabulary<PackedKeys>&, std::size_t, const DocCounts<PackedKeys>&, DocFeatures&,
                     std::vector<std::uint32_t>&, std::vector<std::uint32_t>&);
template void intern(Vocabulary<StringKeys>&, std::size_t, const DocCounts<StringKeys>&, DocFeatures&,
                     std::vector<std::uint32_t>&, std::vector<std::uint32_t>&);
template FeatureIds::FeatureIds(const Vocabulary<PackedKeys>&);
template FeatureIds::FeatureIds(const Vocabulary<StringKeys>&);

}  // namespace tramelo::core::ngrams
