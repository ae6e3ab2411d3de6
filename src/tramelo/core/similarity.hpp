#pragma once
// Cosine similarity matrix, clustering at a threshold and group averages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tramelo/core/embed.hpp"
#include "tramelo/core/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// The n x n matrix of dot products of the (unit-length) rows, limited to [-1, 1]. `watch` hears the rows
// done and can stop the work between rows.
Matrix cosine_similarity_matrix(const Vectors& vectors, const WorkWatch& watch = {});

// Connected components of the graph joining every pair at or above `threshold` (compared as a 32-bit
// float), larger groups first, equal sizes by smallest index; single members included.
std::vector<std::vector<std::size_t>> cluster_by_threshold(const Matrix& sim, double threshold);

// The maximum spanning forest of the complete graph that `sim` weighs (Prim's algorithm on the dense
// matrix, read whole, so it must be symmetric as an analysis leaves it), strongest edges first, equal
// similarities by their documents' indices.
std::vector<SimilarityEdge> maximum_spanning_forest(const Matrix& sim);

// The same groups as cluster_by_threshold on the matrix the forest was made from, in the same order: two
// documents are joined by a path of pairs at or above a threshold exactly when the forest's path between
// them holds such edges only.
std::vector<std::vector<std::size_t>> cluster_by_forest(std::size_t n, const std::vector<SimilarityEdge>& forest,
                                                        double threshold);

// Mean similarity over all pairs of `indices`; 1.0 for fewer than two.
double average_group_similarity(const Matrix& sim, const std::vector<std::size_t>& indices);

namespace detail {

// The steps of the sparse kernel, in the order it takes them. The dense block and the postings each add
// their share of the products to the upper triangle; the diagonal and the mirror finish the matrix.

// Which features go through the dense block: those held by at least max(2, n / 16) of the n documents.
struct FeatureSplit {
    std::vector<std::uint32_t> document_frequency;  // by feature
    std::vector<std::int64_t> dense_column;         // by feature: its column in the block, -1 for none
    std::size_t dense_count = 0;                    // block columns, numbered in feature order
};
FeatureSplit split_features(const Vectors& vectors);

// Adds the upper triangle of block · blockᵀ (n rows of `width` floats) into `s`, each row by one thread:
// the block product where the BLAS library cannot be trusted to get its buffers.
void add_block_product(const std::vector<float>& block, std::size_t n, std::size_t width, Matrix& s);

// Adds the products over the dense features: one BLAS rank-k update (cblas_ssyrk) per block of columns, or
// add_block_product under a limit on the address space.
void add_dense_block(const Vectors& vectors, const FeatureSplit& split, Matrix& s,
                     const WorkWatch& watch = {});

// The inverted index of the rarer shared features (held by two documents or more, yet below the dense
// cut): for each feature, the documents holding it in ascending order, with their weights.
struct Postings {
    std::vector<std::size_t> ptr;  // feature f's postings are [ptr[f], ptr[f + 1])
    std::vector<std::uint32_t> doc;
    std::vector<float> value;
};
Postings build_postings(const Vectors& vectors, const FeatureSplit& split);

// Adds the products over the postings' features. Each row is summed by one thread in its features' order,
// so the result is the same bits whatever the number of threads.
void add_postings(const Vectors& vectors, const Postings& postings, Matrix& s, const WorkWatch& watch = {});

// The diagonal is each row's own squared length: 1 for a unit vector, 0 for an all-zero row.
void set_diagonal(const Vectors& vectors, Matrix& s);

// Every entry is a dot product of unit vectors and rounding may push one just past 1: limits the upper
// triangle to [-1, 1] and copies it into the lower one.
void clip_and_mirror(Matrix& s);

class UnionFind {
public:
    explicit UnionFind(std::size_t n);
    std::size_t find(std::size_t x);
    void unite(std::size_t a, std::size_t b);  // "union" is a C++ keyword

    std::vector<std::size_t> parent;
};
}  // namespace detail

}  // namespace tramelo::core
