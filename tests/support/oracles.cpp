#include "support/oracles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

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

core::Matrix float_dot_error_bounds(const core::Matrix& rows) {
    core::Matrix bounds(rows.rows, rows.rows);
    for (std::size_t i = 0; i < rows.rows; ++i) {
        for (std::size_t j = i; j < rows.rows; ++j) {
            double magnitude = 0.0;
            std::size_t shared = 0;
            for (std::size_t f = 0; f < rows.cols; ++f) {
                const double term =
                    std::abs(static_cast<double>(rows(i, f)) * static_cast<double>(rows(j, f)));
                if (term != 0.0) {
                    ++shared;
                    magnitude += term;
                }
            }
            const double mu = static_cast<double>(shared) * 0x1p-24;
            // Rounded up, so that it stays a bound once stored as a float.
            bounds(i, j) = bounds(j, i) = std::nextafter(static_cast<float>(mu / (1.0 - mu) * magnitude),
                                                         std::numeric_limits<float>::infinity());
        }
    }
    return bounds;
}

}  // namespace tramelo::testing
