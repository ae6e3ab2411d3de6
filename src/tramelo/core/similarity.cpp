#include "tramelo/core/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <cblas.h>

namespace tramelo::core {

namespace {

// Every entry is a dot product of unit vectors; rounding may push one just past 1.
void clip_and_mirror(Matrix& s) {
    const std::size_t n = s.rows;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            const float v = std::clamp(s(i, j), -1.0f, 1.0f);
            s(i, j) = v;
            s(j, i) = v;
        }
    }
}

// Columns of features that many documents share go through a dense block product (BLAS); the rest are
// joined through an inverted index. A feature held by d documents costs d^2/2 scattered updates in the
// index but n^2/2 streamed multiply-adds in the block, which BLAS runs a few hundred times faster, so
// the split sits at a small fraction of n.
constexpr std::size_t kDenseFraction = 16;
constexpr std::size_t kBlockColumns = 2048;

}  // namespace

Matrix cosine_similarity_matrix(const Vectors& v) {
    const std::size_t n = v.rows;
    Matrix s(n, n);
    if (n == 0) {
        return Matrix(0, 0);
    }

    std::vector<std::uint32_t> df(v.cols, 0);
    for (std::uint32_t f : v.indices) {
        ++df[f];
    }
    const std::size_t dense_cut = std::max<std::size_t>(2, n / kDenseFraction);

    // Dense features, renumbered 0..D-1 in feature order.
    std::vector<std::int64_t> dense_col(v.cols, -1);
    std::size_t n_dense = 0;
    for (std::size_t f = 0; f < v.cols; ++f) {
        if (df[f] >= dense_cut) {
            dense_col[f] = static_cast<std::int64_t>(n_dense++);
        }
    }

    // Dense part, in column blocks so memory stays at n x kBlockColumns floats whatever the vocabulary.
    if (n_dense > 0) {
        std::vector<float> block;
        // Row cursors: rows are sorted by feature id and dense columns follow feature order, so each block's
        // entries of a row are contiguous after the previous block's.
        std::vector<std::size_t> cursor(v.indptr.begin(), v.indptr.end() - 1);
        for (std::size_t c0 = 0; c0 < n_dense; c0 += kBlockColumns) {
            const std::size_t width = std::min(kBlockColumns, n_dense - c0);
            block.assign(n * width, 0.0f);
            for (std::size_t r = 0; r < n; ++r) {
                std::size_t k = cursor[r];
                const std::size_t end = v.indptr[r + 1];
                for (; k < end; ++k) {
                    const std::int64_t dc = dense_col[v.indices[k]];
                    if (dc < 0) {
                        continue;
                    }
                    if (static_cast<std::size_t>(dc) >= c0 + width) {
                        break;
                    }
                    block[r * width + (static_cast<std::size_t>(dc) - c0)] = v.values[k];
                }
                cursor[r] = k;
            }
            cblas_ssyrk(CblasRowMajor, CblasUpper, CblasNoTrans, static_cast<int>(n), static_cast<int>(width),
                        1.0f, block.data(), static_cast<int>(width), 1.0f, s.data.data(),
                        static_cast<int>(n));
        }
    }

    // Sparse part: postings of the rarer shared features, documents ascending.
    std::vector<std::size_t> post_ptr(v.cols + 1, 0);
    for (std::size_t f = 0; f < v.cols; ++f) {
        const bool sparse_shared = df[f] >= 2 && dense_col[f] < 0;
        post_ptr[f + 1] = post_ptr[f] + (sparse_shared ? df[f] : 0);
    }
    std::vector<std::uint32_t> post_doc(post_ptr[v.cols]);
    std::vector<float> post_val(post_ptr[v.cols]);
    {
        std::vector<std::size_t> fill(post_ptr.begin(), post_ptr.end() - 1);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t k = v.indptr[r]; k < v.indptr[r + 1]; ++k) {
                const std::uint32_t f = v.indices[k];
                if (post_ptr[f + 1] != post_ptr[f]) {
                    post_doc[fill[f]] = static_cast<std::uint32_t>(r);
                    post_val[fill[f]] = v.values[k];
                    ++fill[f];
                }
            }
        }
    }
    if (!post_doc.empty()) {
        // Each thread owns whole rows of the upper triangle, interleaved for balance; no two threads write
        // the same entry.
        const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
        auto work = [&](unsigned t) {
            for (std::size_t i = t; i < n; i += workers) {
                float* row = s.row(i);
                for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
                    const std::uint32_t f = v.indices[k];
                    const std::size_t b = post_ptr[f], e = post_ptr[f + 1];
                    if (b == e) {
                        continue;
                    }
                    const float w = v.values[k];
                    auto it = std::upper_bound(post_doc.begin() + static_cast<std::ptrdiff_t>(b),
                                               post_doc.begin() + static_cast<std::ptrdiff_t>(e),
                                               static_cast<std::uint32_t>(i));
                    for (std::size_t p = static_cast<std::size_t>(it - post_doc.begin()); p < e; ++p) {
                        row[post_doc[p]] += w * post_val[p];
                    }
                }
            }
        };
        if (workers == 1 || n < 64) {
            work(0);
            for (unsigned t = 1; t < workers; ++t) {
                work(t);
            }
        } else {
            std::vector<std::thread> threads;
            for (unsigned t = 0; t < workers; ++t) {
                threads.emplace_back(work, t);
            }
            for (auto& th : threads) {
                th.join();
            }
        }
    }

    // The diagonal is each row's own squared length: 1 for a unit vector, 0 for an all-zero row.
    for (std::size_t i = 0; i < n; ++i) {
        float sq = 0.0f;
        for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
            sq += v.values[k] * v.values[k];
        }
        s(i, i) = sq;
    }
    clip_and_mirror(s);
    return s;
}

Matrix cosine_similarity_matrix(const Matrix& vectors) {
    const std::size_t n = vectors.rows;
    if (n == 0) {
        return Matrix(0, 0);
    }
    Matrix s(n, n);
    if (vectors.cols > 0) {
        cblas_ssyrk(CblasRowMajor, CblasUpper, CblasNoTrans, static_cast<int>(n),
                    static_cast<int>(vectors.cols), 1.0f, vectors.data.data(), static_cast<int>(vectors.cols),
                    0.0f, s.data.data(), static_cast<int>(n));
    }
    clip_and_mirror(s);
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

double average_group_similarity(const Matrix& sim, const std::vector<std::size_t>& indices) {
    const std::size_t k = indices.size();
    if (k < 2) {
        return 1.0;
    }
    double sum = 0.0;
    for (std::size_t p = 0; p < k; ++p) {
        for (std::size_t q = p + 1; q < k; ++q) {
            sum += sim(indices[p], indices[q]);
        }
    }
    const double pairs = static_cast<double>(k) * static_cast<double>(k - 1) / 2.0;
    return static_cast<double>(static_cast<float>(sum / pairs));
}

}  // namespace tramelo::core
