#pragma once
// Plain reference computations the tests hold the product's fast paths against; the program has no use
// for them, as it never holds an n x n matrix.
#include <cstddef>
#include <vector>

#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/records/models.hpp"

namespace tramelo::testing {

// The n x n matrix of dot products of the (unit-length) rows, limited to [-1, 1], made of the similarity
// kernel's blocks of rows as the graph makes them, so that each pair holds the very value the graph saw.
core::Matrix cosine_similarity_matrix(const core::Vectors& vectors);

// Connected components of the graph joining every pair at or above `threshold` (compared as a 32-bit
// float), larger groups first, equal sizes by smallest index, members in ascending order; single members
// included. Only the upper triangle of `sim` is read.
std::vector<std::vector<std::size_t>> cluster_by_threshold(const core::Matrix& sim, double threshold);

// Mean similarity over all pairs of `indices`, rounded to a float as the program shows it; 1.0 for fewer
// than two.
double average_group_similarity(const core::Matrix& sim, const std::vector<std::size_t>& indices);

// The vectors as a dense matrix: row r, column f holds row r's weight of feature f, 0 where it has none.
core::Matrix to_dense(const core::Vectors& vectors);

// The dot product of every pair of rows, summed in double and limited to [-1, 1]: what the cosine
// similarity matrix of unit rows is.
core::Matrix dense_cosine_matrix(const core::Matrix& rows);

// For every pair of rows, how far their dot product summed in float can be from the exact one, whatever
// order its terms are added in: with u = 2^-24 and m the features both rows hold, at most
// m u / (1 - m u) times the sum of |x_k y_k| (the classic bound on a sum of products). A zero term adds
// nothing and rounds nothing, so only the shared features count, and the bound holds for the kernel every
// processor's linear-algebra library picks, each of which adds in its own order.
core::Matrix float_dot_error_bounds(const core::Matrix& rows);

}  // namespace tramelo::testing
