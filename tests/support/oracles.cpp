#include "support/oracles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "tramelo/core/analysis/similarity.hpp"

namespace tramelo::testing {

namespace {

// The graph's rows per block (similarity_graph.cpp): the linear-algebra library may sum a pair in another
// order where it falls elsewhere in a product, and the graph's checks compare the pairs to the bit.
constexpr std::size_t kBlockRows = 256;

}  // namespace

core::Matrix cosine_similarity_matrix(const core::Vectors& v) {
    const std::size_t n = v.rows;
    if (n == 0) {
        return core::Matrix(0, 0);
    }
    core::Matrix s(n, n);
    const core::SimilarityKernel kernel(v);
    std::vector<float> block;
    for (std::size_t r0 = 0; r0 < n; r0 += kBlockRows) {
        const std::size_t r1 = std::min(n, r0 + kBlockRows);
        kernel.block(r0, r1, n, block);
        const std::size_t cols = n - r0;
        for (std::size_t i = r0; i < r1; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                s(i, j) = s(j, i) = block[(i - r0) * cols + (j - r0)];
            }
        }
    }
    // The diagonal is each row's own squared length: 1 for a unit vector, 0 for an all-zero row.
    for (std::size_t i = 0; i < n; ++i) {
        float sq = 0.0f;
        for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
            sq += v.values[k] * v.values[k];
        }
        s(i, i) = std::clamp(sq, -1.0f, 1.0f);
    }
    return s;
}

std::vector<std::vector<std::size_t>> cluster_by_threshold(const core::Matrix& sim, double threshold) {
    const std::size_t n = sim.rows;
    // Compared in the matrix's own precision, so an entry equal to the float value of 0.9 reaches 0.9.
    const float t = static_cast<float>(threshold);
    core::detail::UnionFind uf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* row = sim.row(i);
        for (std::size_t j = i + 1; j < n; ++j) {
            if (row[j] >= t) {
                uf.unite(i, j);
            }
        }
    }
    // The order is stated here again rather than borrowed from the forest's grouping, which is held to it.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::int64_t> slot(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = uf.find(i);
        if (slot[root] < 0) {
            slot[root] = static_cast<std::int64_t>(groups.size());
            groups.emplace_back();
        }
        groups[static_cast<std::size_t>(slot[root])].push_back(i);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        if (a.size() != b.size()) {
            return a.size() > b.size();
        }
        return a.front() < b.front();
    });
    return groups;
}

double average_group_similarity(const core::Matrix& sim, const std::vector<std::size_t>& indices) {
    const std::size_t k = indices.size();
    if (k < 2) {
        return 1.0;
    }
    core::SimilaritySum sum;
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t q = p + 1; q < k; ++q) {
            sum.add(sim(indices[p], indices[q]));
        }
    }
    const double pairs = static_cast<double>(k) * static_cast<double>(k - 1) / 2.0;
    return static_cast<double>(static_cast<float>(sum.value() / pairs));
}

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
