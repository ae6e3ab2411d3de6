#include "support/oracles.hpp"

#include <algorithm>
#include <cstddef>

namespace tramelo::testing {

core::Matrix to_dense(const core::Vectors& v) {
    core::Matrix m(v.rows, v.cols);
    for (std::size_t r = 0; r < v.rows; ++r) {
        for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
            m(r, v.indices[k]) = v.values[k];
        }
    }
    return m;
}

core::Matrix dense_cosine_matrix(const core::Matrix& rows) {
    core::Matrix s(rows.rows, rows.rows);
    for (std::size_t i = 0; i < rows.rows; ++i) {
        for (std::size_t j = 0; j < rows.rows; ++j) {
            double dot = 0.0;
            for (std::size_t f = 0; f < rows.cols; ++f) {
                dot += static_cast<double>(rows(i, f)) * static_cast<double>(rows(j, f));
            }
            s(i, j) = std::clamp(static_cast<float>(dot), -1.0f, 1.0f);
        }
    }
    return s;
}

}  // namespace tramelo::testing
