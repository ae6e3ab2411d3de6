#pragma once
// The similarity kernel, which computes the pairs of a batch a block of rows at a time for the graph
// (similarity_graph.hpp), and the grouping of the graph's spanning forest at a threshold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// The groups at `threshold` (compared as a 32-bit float) of a maximum spanning forest (strongest edges
// first): larger groups first, equal sizes by smallest index, members in ascending order, single members
// included. Two documents are joined by a path of pairs at or above a threshold exactly when the forest's
// path between them holds such edges only, so these are the groups of the whole graph the forest spans.
std::vector<std::vector<std::size_t>> cluster_by_forest(std::size_t n,
                                                        const std::vector<SimilarityEdge>& forest,
                                                        double threshold);

namespace detail {

// Which features go through the dense block: those held by at least max(2, n / 16) of the n documents.
struct FeatureSplit {
    std::vector<std::uint32_t> document_frequency;  // by feature
    std::vector<std::int64_t> dense_column;         // by feature: its column in the block, -1 for none
    std::size_t dense_count = 0;                    // block columns, numbered in feature order
};
FeatureSplit split_features(const Vectors& vectors);

// The inverted index of the rarer shared features (held by two documents or more, yet below the dense
// cut): for each feature, the documents holding it in ascending order, with their weights.
struct Postings {
    std::vector<std::size_t> ptr;  // feature f's postings are [ptr[f], ptr[f + 1])
    std::vector<std::uint32_t> doc;
    std::vector<float> value;
};
Postings build_postings(const Vectors& vectors, const FeatureSplit& split);

// out (rows x cols) = a (rows x width) times b (cols x width) transposed, each row of `out` by one thread,
// each entry summed in column order: the block product where the BLAS library cannot be trusted to get
// its buffers.
void multiply_block(const float* a, std::size_t rows, const float* b, std::size_t cols, std::size_t width,
                    float* out);

}  // namespace detail

// Computes the similarities of a batch of vectors a block of rows at a time, so that no n x n matrix is
// ever held. A block covers the documents [row_begin, row_end) against [row_begin, col_end), and only its
// entries right of the diagonal, where the column's document comes after the row's, are meaningful.
//
// Every pair is summed the same way wherever its block lies: the features shared by many documents as one
// product over the same columns, then the others one by one in feature order.
class SimilarityKernel {
public:
    // Takes the vectors over. Their widely shared features move into a dense block and the rarer shared
    // ones into the index; the ones held by a single document add nothing to any pair and are dropped. The
    // rows' memory is handed back as they are read, so the batch is never held twice.
    explicit SimilarityKernel(Vectors vectors);

    std::size_t size() const { return rows_; }
    // Documents in the same class (identical texts, say) compare at exactly 1.
    void set_classes(std::vector<std::int32_t> class_of) { class_of_ = std::move(class_of); }

    // Fills `out` with (row_end - row_begin) rows of (col_end - row_begin) entries, limited to [-1, 1].
    void block(std::size_t row_begin, std::size_t row_end, std::size_t col_end,
               std::vector<float>& out) const;

    // A document's weights as kept here: `dense_width()` of them over the dense block's columns, and its
    // rarer shared features (by their ids in the vectors given) as a row of `shared_rows()`.
    std::size_t dense_width() const { return split_.dense_count; }
    const float* dense_row(std::size_t document) const {
        return dense_.data() + document * split_.dense_count;
    }
    const Vectors& shared_rows() const { return shared_; }

private:
    std::size_t rows_ = 0;
    detail::FeatureSplit split_;
    Vectors shared_;
    detail::Postings postings_;
    std::vector<float> dense_;  // size() rows of split_.dense_count floats
    std::vector<std::int32_t> class_of_;
};

namespace detail {

class UnionFind {
public:
    explicit UnionFind(std::size_t n);
    std::size_t find(std::size_t x);
    void unite(std::size_t a, std::size_t b);  // "union" is a C++ keyword

    std::vector<std::size_t> parent;
};

// The sets of a union-find over n members as groups: larger first, equal sizes by smallest index, members in
// ascending order.
std::vector<std::vector<std::size_t>> groups_of(UnionFind& uf, std::size_t n);
}  // namespace detail

}  // namespace tramelo::core
