#include "tramelo/core/similarity.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include <cblas.h>
#include <sys/resource.h>

#include "tramelo/core/util/parallel.hpp"

namespace tramelo::core {

namespace {

// Columns of features that many documents share go through a dense block product (BLAS); the rest are
// joined through an inverted index. A feature held by d documents costs d^2/2 scattered updates in the
// index but n^2/2 streamed multiply-adds in the block, which BLAS runs a few hundred times faster, so
// the split sits at a small fraction of n.
constexpr std::size_t kDenseFraction = 16;
// Rows of one block of the similarity kernel: a block holds this many rows of n floats.
constexpr std::size_t kBlockRows = 256;
// The postings' row sums are spread over at most this many threads, and only from this many rows on.
constexpr unsigned kMaxPostingWorkers = 8;
constexpr std::size_t kMinParallelRows = 64;

// Under a limit on the address space the linear-algebra library cannot get its work buffers, and instead of
// failing it retries for ever. There the block product is done here, without any buffer of its own.
bool blas_may_hang() {
    static const bool limited = [] {
        rlimit limit{};
        return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    }();
    return limited;
}

}  // namespace

namespace detail {

void multiply_block(const float* a, std::size_t rows, const float* b, std::size_t cols, std::size_t width,
                    float* out) {
    parallel_for(
        rows,
        [&](std::size_t i, unsigned) {
            const float* x = a + i * width;
            float* row = out + i * cols;
            for (std::size_t j = 0; j < cols; ++j) {
                const float* y = b + j * width;
                float dot = 0.0f;
                for (std::size_t k = 0; k < width; ++k) {
                    dot += x[k] * y[k];
                }
                row[j] = dot;
            }
        },
        kMaxPostingWorkers, kMinParallelRows);
}

FeatureSplit split_features(const Vectors& v) {
    FeatureSplit split;
    split.document_frequency.assign(v.cols, 0);
    for (std::uint32_t f : v.indices) {
        ++split.document_frequency[f];
    }
    const std::size_t dense_cut = std::max<std::size_t>(2, v.rows / kDenseFraction);
    split.dense_column.assign(v.cols, -1);
    for (std::size_t f = 0; f < v.cols; ++f) {
        if (split.document_frequency[f] >= dense_cut) {
            split.dense_column[f] = static_cast<std::int64_t>(split.dense_count++);
        }
    }
    return split;
}

Postings build_postings(const Vectors& v, const FeatureSplit& split) {
    Postings p;
    p.ptr.assign(v.cols + 1, 0);
    for (std::size_t f = 0; f < v.cols; ++f) {
        const std::uint32_t df = split.document_frequency[f];
        const bool sparse_shared = df >= 2 && split.dense_column[f] < 0;
        p.ptr[f + 1] = p.ptr[f] + (sparse_shared ? df : 0);
    }
    p.doc.resize(p.ptr[v.cols]);
    p.value.resize(p.ptr[v.cols]);
    std::vector<std::size_t> fill(p.ptr.begin(), p.ptr.end() - 1);
    for (std::size_t r = 0; r < v.rows; ++r) {
        for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
            const std::uint32_t f = v.indices[k];
            if (p.ptr[f + 1] != p.ptr[f]) {
                p.doc[fill[f]] = static_cast<std::uint32_t>(r);
                p.value[fill[f]] = v.values[k];
                ++fill[f];
            }
        }
    }
    return p;
}

}  // namespace detail

SimilarityKernel::SimilarityKernel(const Vectors& vectors)
    : vectors_(vectors), split_(detail::split_features(vectors)), postings_(detail::build_postings(vectors, split_)) {
    std::vector<std::uint32_t> identity(vectors.rows);
    for (std::size_t i = 0; i < identity.size(); ++i) {
        identity[i] = static_cast<std::uint32_t>(i);
    }
    lay_out(identity);
}

void SimilarityKernel::lay_out(const std::vector<std::uint32_t>& order) {
    order_ = order;
    position_.assign(order_.size(), 0);
    for (std::size_t p = 0; p < order_.size(); ++p) {
        position_[order_[p]] = static_cast<std::uint32_t>(p);
    }
    // The dense block: the widely shared features of each document, one row per position. Rows hold their
    // features in ascending order and the block's columns follow feature order.
    const std::size_t width = split_.dense_count;
    std::vector<float>().swap(dense_);
    dense_.assign(order_.size() * width, 0.0f);
    if (width == 0) {
        return;
    }
    const Vectors& v = vectors_;
    for (std::size_t p = 0; p < order_.size(); ++p) {
        const std::size_t r = order_[p];
        float* row = dense_.data() + p * width;
        for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
            const std::int64_t column = split_.dense_column[v.indices[k]];
            if (column >= 0) {
                row[column] = v.values[k];
            }
        }
    }
}

void SimilarityKernel::block(std::size_t row_begin, std::size_t row_end, std::size_t col_end,
                             std::vector<float>& out) const {
    const std::size_t rows = row_end - row_begin;
    const std::size_t cols = col_end - row_begin;
    const std::size_t width = split_.dense_count;
    out.assign(rows * cols, 0.0f);
    if (rows == 0) {
        return;
    }
    if (width > 0) {
        const float* a = dense_.data() + row_begin * width;
        if (blas_may_hang()) {
            detail::multiply_block(a, rows, a, cols, width, out.data());
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(cols),
                        static_cast<int>(width), 1.0f, a, static_cast<int>(width), a, static_cast<int>(width), 0.0f,
                        out.data(), static_cast<int>(cols));
        }
    }
    const Vectors& v = vectors_;
    const detail::Postings& p = postings_;
    // Each row belongs to one thread, which adds its features in feature order after the dense product: a
    // pair's sum never depends on the number of threads, the block or the layout.
    parallel_for(
        rows,
        [&](std::size_t r, unsigned) {
            const std::size_t row_position = row_begin + r;
            const std::uint32_t i = order_[row_position];
            float* row = out.data() + r * cols;
            for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
                const std::uint32_t f = v.indices[k];
                const std::size_t b = p.ptr[f], e = p.ptr[f + 1];
                if (b == e) {
                    continue;
                }
                const float w = v.values[k];
                // Only the documents after this one, and of those only the ones laid out in this block.
                auto it = std::upper_bound(p.doc.begin() + static_cast<std::ptrdiff_t>(b),
                                           p.doc.begin() + static_cast<std::ptrdiff_t>(e), i);
                for (std::size_t q = static_cast<std::size_t>(it - p.doc.begin()); q < e; ++q) {
                    const std::size_t column_position = position_[p.doc[q]];
                    if (column_position > row_position && column_position < col_end) {
                        row[column_position - row_begin] += w * p.value[q];
                    }
                }
            }
            // A dot product of unit vectors that rounding pushed just past 1 is 1.
            const std::int32_t own_class = class_of_.empty() ? -1 : class_of_[i];
            for (std::size_t c = r + 1; c < cols; ++c) {
                row[c] = std::clamp(row[c], -1.0f, 1.0f);
                if (own_class >= 0 && class_of_[order_[row_begin + c]] == own_class) {
                    row[c] = 1.0f;
                }
            }
        },
        kMaxPostingWorkers, kMinParallelRows);
}

Matrix cosine_similarity_matrix(const Vectors& v, const WorkWatch& watch) {
    const std::size_t n = v.rows;
    if (n == 0) {
        return Matrix(0, 0);
    }
    Matrix s(n, n);
    const SimilarityKernel kernel(v);
    std::vector<float> block;
    for (std::size_t r0 = 0; r0 < n; r0 += kBlockRows) {
        watch.check();
        const std::size_t r1 = std::min(n, r0 + kBlockRows);
        kernel.block(r0, r1, n, block);
        const std::size_t cols = n - r0;
        for (std::size_t i = r0; i < r1; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                s(i, j) = s(j, i) = block[(i - r0) * cols + (j - r0)];
            }
        }
        watch.report(r1, n);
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

namespace detail {

UnionFind::UnionFind(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) {
        parent[i] = i;
    }
}

std::size_t UnionFind::find(std::size_t x) {
    // Path halving: every step points x at its grandparent.
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void UnionFind::unite(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a);
    const std::size_t rb = find(b);
    if (ra != rb) {
        parent[rb] = ra;
    }
}

}  // namespace detail

namespace {

// Groups from a union-find over n members: larger groups first, equal sizes by smallest index, members in
// ascending order.
std::vector<std::vector<std::size_t>> groups_of(detail::UnionFind& uf, std::size_t n) {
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

}  // namespace

std::vector<std::vector<std::size_t>> cluster_by_threshold(const Matrix& sim, double threshold) {
    const std::size_t n = sim.rows;
    // Compared in the matrix's own precision, so an entry equal to the float value of 0.9 reaches 0.9.
    const float t = static_cast<float>(threshold);
    detail::UnionFind uf(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* row = sim.row(i);
        for (std::size_t j = i + 1; j < n; ++j) {
            if (row[j] >= t) {
                uf.unite(i, j);
            }
        }
    }
    return groups_of(uf, n);
}

std::vector<std::vector<std::size_t>> cluster_by_forest(std::size_t n, const std::vector<SimilarityEdge>& forest,
                                                        double threshold) {
    const float t = static_cast<float>(threshold);
    detail::UnionFind uf(n);
    // Strongest first: the first edge under the threshold ends the walk.
    for (const SimilarityEdge& edge : forest) {
        if (!(edge.similarity >= t)) {
            break;
        }
        uf.unite(edge.a, edge.b);
    }
    return groups_of(uf, n);
}

double average_group_similarity(const Matrix& sim, const std::vector<std::size_t>& indices) {
    const std::size_t k = indices.size();
    if (k < 2) {
        return 1.0;
    }
    SimilaritySum sum;
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t q = p + 1; q < k; ++q) {
            sum.add(sim(indices[p], indices[q]));
        }
    }
    const double pairs = static_cast<double>(k) * static_cast<double>(k - 1) / 2.0;
    return static_cast<double>(static_cast<float>(sum.value() / pairs));
}

}  // namespace tramelo::core
