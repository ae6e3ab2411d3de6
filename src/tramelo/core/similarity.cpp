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
constexpr std::size_t kBlockColumns = 2048;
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

void add_block_product(const std::vector<float>& block, std::size_t n, std::size_t width, Matrix& s) {
    parallel_for(
        n,
        [&](std::size_t i, unsigned) {
            const float* a = block.data() + i * width;
            float* row = s.row(i);
            for (std::size_t j = i; j < n; ++j) {
                const float* b = block.data() + j * width;
                float dot = 0.0f;
                for (std::size_t k = 0; k < width; ++k) {
                    dot += a[k] * b[k];
                }
                row[j] += dot;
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

void add_dense_block(const Vectors& v, const FeatureSplit& split, Matrix& s, const WorkWatch& watch) {
    const bool own_product = blas_may_hang();
    const std::size_t n = v.rows;
    std::vector<float> block;
    // Row cursors: rows are sorted by feature id and dense columns follow feature order, so each block's
    // entries of a row are contiguous after the previous block's.
    std::vector<std::size_t> cursor(v.indptr.begin(), v.indptr.end() - 1);
    // In column blocks, so memory stays at n x kBlockColumns floats whatever the vocabulary.
    for (std::size_t c0 = 0; c0 < split.dense_count; c0 += kBlockColumns) {
        watch.check();
        const std::size_t width = std::min(kBlockColumns, split.dense_count - c0);
        block.assign(n * width, 0.0f);
        for (std::size_t r = 0; r < n; ++r) {
            std::size_t k = cursor[r];
            const std::size_t end = v.indptr[r + 1];
            for (; k < end; ++k) {
                const std::int64_t dc = split.dense_column[v.indices[k]];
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
        if (own_product) {
            add_block_product(block, n, width, s);
            continue;
        }
        cblas_ssyrk(CblasRowMajor, CblasUpper, CblasNoTrans, static_cast<int>(n), static_cast<int>(width),
                    1.0f, block.data(), static_cast<int>(width), 1.0f, s.data.data(), static_cast<int>(n));
    }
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

void add_postings(const Vectors& v, const Postings& p, Matrix& s, const WorkWatch& watch) {
    if (p.doc.empty()) {
        return;
    }
    // Rows done so far; only the first worker reports them, so the watch hears one thread at a time.
    std::atomic<std::size_t> done{0};
    std::size_t reported_percent = 0;
    // Each row of the upper triangle belongs to one thread, which adds its features in row order: no two
    // threads write the same entry, and the sums never depend on how many threads there are.
    parallel_for(
        v.rows,
        [&](std::size_t i, unsigned worker) {
            watch.check();
            float* row = s.row(i);
            for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
                const std::uint32_t f = v.indices[k];
                const std::size_t b = p.ptr[f], e = p.ptr[f + 1];
                if (b == e) {
                    continue;
                }
                const float w = v.values[k];
                // Only the documents after this one: the entries right of the diagonal.
                auto it = std::upper_bound(p.doc.begin() + static_cast<std::ptrdiff_t>(b),
                                           p.doc.begin() + static_cast<std::ptrdiff_t>(e),
                                           static_cast<std::uint32_t>(i));
                for (std::size_t q = static_cast<std::size_t>(it - p.doc.begin()); q < e; ++q) {
                    row[p.doc[q]] += w * p.value[q];
                }
            }
            const std::size_t now = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (worker == 0 && now * 100 / v.rows > reported_percent) {
                reported_percent = now * 100 / v.rows;
                watch.report(now, v.rows);
            }
        },
        kMaxPostingWorkers, kMinParallelRows);
}

void set_diagonal(const Vectors& v, Matrix& s) {
    for (std::size_t i = 0; i < v.rows; ++i) {
        float sq = 0.0f;
        for (std::size_t k = v.indptr[i]; k < v.indptr[i + 1]; ++k) {
            sq += v.values[k] * v.values[k];
        }
        s(i, i) = sq;
    }
}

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

}  // namespace detail

Matrix cosine_similarity_matrix(const Vectors& v, const WorkWatch& watch) {
    const std::size_t n = v.rows;
    if (n == 0) {
        return Matrix(0, 0);
    }
    Matrix s(n, n);
    const detail::FeatureSplit split = detail::split_features(v);
    detail::add_dense_block(v, split, s, watch);
    detail::add_postings(v, detail::build_postings(v, split), s, watch);
    watch.check();
    detail::set_diagonal(v, s);
    detail::clip_and_mirror(s);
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

std::vector<SimilarityEdge> maximum_spanning_forest(const Matrix& sim) {
    const std::size_t n = sim.rows;
    std::vector<SimilarityEdge> forest;
    if (n < 2) {
        return forest;
    }
    forest.reserve(n - 1);
    // For each document not yet reached: its strongest link to those reached, and to which.
    std::vector<float> best(n, -std::numeric_limits<float>::infinity());
    std::vector<std::uint32_t> from(n, 0);
    std::vector<char> reached(n, 0);
    std::size_t current = 0;
    reached[0] = 1;
    for (std::size_t added = 1; added < n; ++added) {
        const float* row = sim.row(current);
        std::size_t next = n;
        for (std::size_t j = 0; j < n; ++j) {
            if (reached[j] != 0) {
                continue;
            }
            if (row[j] > best[j]) {
                best[j] = row[j];
                from[j] = static_cast<std::uint32_t>(current);
            }
            if (next == n || best[j] > best[next]) {
                next = j;
            }
        }
        reached[next] = 1;
        forest.push_back(SimilarityEdge{std::min(from[next], static_cast<std::uint32_t>(next)),
                                        std::max(from[next], static_cast<std::uint32_t>(next)), best[next]});
        current = next;
    }
    std::sort(forest.begin(), forest.end(), [](const SimilarityEdge& x, const SimilarityEdge& y) {
        if (x.similarity != y.similarity) {
            return x.similarity > y.similarity;
        }
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    return forest;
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
