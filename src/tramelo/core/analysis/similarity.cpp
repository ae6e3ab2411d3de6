#include "tramelo/core/analysis/similarity.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include <cblas.h>
#include <sys/resource.h>

#include "tramelo/core/util/memory.hpp"
#include "tramelo/core/util/parallel.hpp"

namespace tramelo::core {

namespace {

// Columns of features that many documents share go through a dense block product (BLAS); the rest are
// joined through an inverted index. A feature held by d documents costs d^2/2 scattered updates in the
// index but n^2/2 streamed multiply-adds in the block, which BLAS runs a few hundred times faster, so
// the split sits at a small fraction of n.
constexpr std::size_t kDenseFraction = 16;
// Rows moved into the dense block between two hand-backs of the memory they came from.
constexpr std::size_t kRowStretch = 4096;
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

SimilarityKernel::SimilarityKernel(Vectors vectors)
    : rows_(vectors.rows), split_(detail::split_features(vectors)) {
    const Vectors& v = vectors;
    const std::size_t n = v.rows, width = split_.dense_count;
    const auto shared_below_cut = [&](std::uint32_t f) {
        return split_.document_frequency[f] >= 2 && split_.dense_column[f] < 0;
    };
    shared_.rows = n;
    shared_.cols = v.cols;
    shared_.indptr.assign(n + 1, 0);
    for (std::size_t r = 0; r < n; ++r) {
        std::size_t kept = 0;
        for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
            kept += shared_below_cut(v.indices[k]) ? 1 : 0;
        }
        shared_.indptr[r + 1] = shared_.indptr[r] + kept;
    }
    shared_.indices.reserve(shared_.indptr[n]);
    shared_.values.reserve(shared_.indptr[n]);
    // The dense block's room is reserved once and taken up a stretch of rows at a time, as the rows it is
    // made from are handed back. Rows hold their features in ascending order and the block's columns follow
    // feature order.
    dense_.reserve(n * width);
    for (std::size_t begin = 0; begin < n; begin += kRowStretch) {
        const std::size_t end = std::min(n, begin + kRowStretch);
        dense_.resize(end * width);
        for (std::size_t r = begin; r < end; ++r) {
            float* row = dense_.data() + r * width;
            for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
                const std::uint32_t f = v.indices[k];
                if (const std::int64_t column = split_.dense_column[f]; column >= 0) {
                    row[column] = v.values[k];
                } else if (shared_below_cut(f)) {
                    shared_.indices.push_back(f);
                    shared_.values.push_back(v.values[k]);
                }
            }
        }
        release_pages(v.indices.data() + v.indptr[begin], v.indices.data() + v.indptr[end]);
        release_pages(v.values.data() + v.indptr[begin], v.values.data() + v.indptr[end]);
    }
    vectors = {};
    postings_ = detail::build_postings(shared_, split_);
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
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows),
                        static_cast<int>(cols), static_cast<int>(width), 1.0f, a, static_cast<int>(width), a,
                        static_cast<int>(width), 0.0f, out.data(), static_cast<int>(cols));
        }
    }
    const Vectors& v = shared_;
    const detail::Postings& p = postings_;
    // Each row belongs to one thread, which adds its features in feature order after the dense product: a
    // pair's sum never depends on the number of threads or the block.
    parallel_for(
        rows,
        [&](std::size_t r, unsigned) {
            const std::size_t i = row_begin + r;
            float* row = out.data() + r * cols;
            for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
                const std::uint32_t f = v.indices[k];
                const float w = v.values[k];
                // Only the documents after this one and before the block's end: postings are in document
                // order.
                const auto first = p.doc.begin() + static_cast<std::ptrdiff_t>(p.ptr[f]);
                const auto last = p.doc.begin() + static_cast<std::ptrdiff_t>(p.ptr[f + 1]);
                for (auto it = std::upper_bound(first, last, static_cast<std::uint32_t>(i));
                     it != last && *it < col_end; ++it) {
                    row[*it - row_begin] += w * p.value[static_cast<std::size_t>(it - p.doc.begin())];
                }
            }
            // A dot product of unit vectors that rounding pushed just past 1 is 1.
            const std::int32_t own_class = class_of_.empty() ? -1 : class_of_[i];
            for (std::size_t c = r + 1; c < cols; ++c) {
                row[c] = std::clamp(row[c], -1.0f, 1.0f);
                if (own_class >= 0 && class_of_[row_begin + c] == own_class) {
                    row[c] = 1.0f;
                }
            }
        },
        kMaxPostingWorkers, kMinParallelRows);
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

std::vector<std::vector<std::size_t>> groups_of(UnionFind& uf, std::size_t n) {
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

}  // namespace detail

std::vector<std::vector<std::size_t>> cluster_by_forest(std::size_t n,
                                                        const std::vector<SimilarityEdge>& forest,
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
    return detail::groups_of(uf, n);
}

}  // namespace tramelo::core
