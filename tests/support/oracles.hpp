#pragma once
// Plain reference computations the tests hold the product's fast paths against.
#include "tramelo/core/embed.hpp"
#include "tramelo/core/models.hpp"

namespace tramelo::testing {

// The vectors as a dense matrix: row r, column f holds row r's weight of feature f, 0 where it has none.
core::Matrix to_dense(const core::Vectors& vectors);

// The dot product of every pair of rows, summed in double and limited to [-1, 1]: what the cosine
// similarity matrix of unit rows is.
core::Matrix dense_cosine_matrix(const core::Matrix& rows);

}  // namespace tramelo::testing
