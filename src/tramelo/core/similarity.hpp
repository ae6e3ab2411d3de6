#pragma once
// Cosine similarity matrix, clustering at a threshold and group averages.
#include <cstddef>
#include <vector>

#include "tramelo/core/embed.hpp"
#include "tramelo/core/models.hpp"

namespace tramelo::core {

// The n x n matrix of dot products of the (unit-length) rows, limited to [-1, 1].
Matrix cosine_similarity_matrix(const Vectors& vectors);
Matrix cosine_similarity_matrix(const Matrix& vectors);

// Connected components of the graph joining every pair at or above `threshold` (compared as a 32-bit
// float), larger groups first, equal sizes by smallest index; single members included.
std::vector<std::vector<std::size_t>> cluster_by_threshold(const Matrix& sim, double threshold);

// Mean similarity over all pairs of `indices`; 1.0 for fewer than two.
double average_group_similarity(const Matrix& sim, const std::vector<std::size_t>& indices);

namespace detail {
class UnionFind {
public:
    explicit UnionFind(std::size_t n);
    std::size_t find(std::size_t x);
    void unite(std::size_t a, std::size_t b);  // "union" is a C++ keyword

    std::vector<std::size_t> parent;
};
}  // namespace detail

}  // namespace tramelo::core
