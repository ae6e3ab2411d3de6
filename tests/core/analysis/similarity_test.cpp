#include "tramelo/core/analysis/similarity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/oracles.hpp"
#include "tramelo/core/analysis/similarity_graph.hpp"
#include "tramelo/core/analysis/tfidf.hpp"

namespace tramelo::core {
namespace {

using Clusters = std::vector<std::vector<std::size_t>>;

// A symmetric matrix with a unit diagonal and the given upper entries; the lower half holds garbage to
// prove that clustering never reads it.
Matrix sym(std::size_t n, std::initializer_list<std::tuple<std::size_t, std::size_t, float>> entries) {
    Matrix m(n, n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        m(i, i) = 1.0f;
        for (std::size_t j = 0; j < i; ++j) {
            m(i, j) = 0.99f;
        }
    }
    for (auto [i, j, v] : entries) {
        m(i, j) = v;
    }
    return m;
}

// The plain grouping of a whole matrix, which the forest's grouping and the graph are held to.
TEST(ClusterTest, Table) {
    const Matrix chain = sym(3, {{0, 1, 0.95f}, {1, 2, 0.95f}, {0, 2, 0.50f}});
    const Matrix exact =
        sym(3, {{0, 1, static_cast<float>(0.9)}, {1, 2, std::nextafter(static_cast<float>(0.9), 0.0f)}});
    const Matrix ones = sym(3, {{0, 1, 1.0f}});
    const Matrix ties = sym(5, {{1, 4, 0.95f}, {0, 3, 0.95f}});
    struct Case {
        const char* what;
        const Matrix& m;
        double threshold;
        Clusters expected;
    } cases[] = {
        {"transitive chain", chain, 0.9, {{0, 1, 2}}},
        {"equal joins, just below does not", exact, 0.9, {{0, 1}, {2}}},
        {"above every entry", chain, 1.5, {{0}, {1}, {2}}},
        {"minus one joins all", chain, -1.0, {{0, 1, 2}}},
        {"1.00000001 is 1 in float", ones, 1.00000001, {{0, 1}, {2}}},
        {"equal sizes by smallest index", ties, 0.9, {{0, 3}, {1, 4}, {2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::cluster_by_threshold(c.m, c.threshold), c.expected) << c.what;
    }
    EXPECT_TRUE(testing::cluster_by_threshold(Matrix(0, 0), 0.9).empty());
    EXPECT_EQ(testing::cluster_by_threshold(Matrix(1, 1, 1.0f), 0.9), (Clusters{{0}}));
}

// Re-grouping walks the maximum spanning forest instead of every pair: it must give exactly the groups, in
// exactly the order, that the matrix gives, at every threshold, ties included.
TEST(ClusterTest, TheSpanningForestGroupsAsTheMatrixDoes) {
    std::mt19937 rng(7);
    const float levels[] = {0.3f, 0.5f, 0.7f, 0.9f, static_cast<float>(0.9), 0.95f, 0.99f, 1.0f};
    for (const std::size_t n : {2u, 3u, 7u, 60u, 200u}) {
        for (const bool ties : {true, false}) {
            Matrix m(n, n, 0.0f);
            std::uniform_real_distribution<float> any(-0.2f, 1.0f);
            std::uniform_int_distribution<std::size_t> pick(0, std::size(levels) - 1);
            for (std::size_t i = 0; i < n; ++i) {
                m(i, i) = 1.0f;
                for (std::size_t j = i + 1; j < n; ++j) {
                    // Mostly weak pairs with a few strong ones, as in real folders.
                    const float v = ties ? levels[pick(rng)] : any(rng);
                    m(i, j) = m(j, i) = (rng() % 8 == 0 || n < 10) ? v : v * 0.5f;
                }
            }
            std::vector<SimilarityEdge> pairs;
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = i + 1; j < n; ++j) {
                    pairs.push_back(SimilarityEdge{static_cast<std::uint32_t>(i),
                                                   static_cast<std::uint32_t>(j), m(i, j)});
                }
            }
            const std::vector<SimilarityEdge> forest = detail::spanning_forest_of(pairs, n);
            ASSERT_EQ(forest.size(), n - 1);
            for (const double t : {-1.0, 0.0, 0.45, 0.5, 0.7, 0.85, 0.9, 0.95, 0.99, 1.0, 1.5}) {
                EXPECT_EQ(cluster_by_forest(n, forest, t), testing::cluster_by_threshold(m, t))
                    << "n " << n << (ties ? " with ties" : "") << " at " << t;
            }
        }
    }
    EXPECT_TRUE(detail::spanning_forest_of({}, 1).empty());
    EXPECT_EQ(cluster_by_forest(1, {}, 0.9), (Clusters{{0}}));
    EXPECT_TRUE(cluster_by_forest(0, {}, 0.9).empty());
}

// The plain average the graph's averages are held to.
TEST(ClusterTest, AverageOverPairs) {
    const Matrix m = sym(4, {{0, 1, 0.8f}, {0, 2, 0.6f}, {1, 2, 0.7f}, {2, 3, 0.9f}});
    EXPECT_DOUBLE_EQ(testing::average_group_similarity(m, {0, 1}), static_cast<double>(0.8f));
    EXPECT_NEAR(testing::average_group_similarity(m, {0, 1, 2}), 0.7, 1e-6);
    EXPECT_EQ(testing::average_group_similarity(m, {2}), 1.0);
    EXPECT_EQ(testing::average_group_similarity(m, {}), 1.0);
}

TEST(ClusterTest, UnionFindJoinsRootOfBUnderRootOfA) {
    detail::UnionFind uf(4);
    uf.unite(0, 1);
    uf.unite(2, 3);
    uf.unite(3, 1);
    EXPECT_EQ(uf.parent[0], 2u);
    EXPECT_EQ(uf.find(1), 2u);
    EXPECT_EQ(uf.find(0), uf.find(3));
}

// Two unit rows that rounding left a hair too long or too short still compare at exactly 1 or -1.
TEST(CosineMatrixTest, ClipsToPlusMinusOneAndMirrors) {
    Vectors v;
    v.rows = 3;
    v.cols = 1;
    v.indptr = {0, 1, 2, 3};
    v.indices = {0, 0, 0};
    v.values = {1.0f, 1.0000001f, -1.0000001f};
    const Matrix s = testing::cosine_similarity_matrix(v);
    EXPECT_EQ(s(0, 1), 1.0f);
    EXPECT_EQ(s(1, 1), 1.0f);
    EXPECT_EQ(s(0, 2), -1.0f);
    EXPECT_EQ(s(1, 0), s(0, 1));
    EXPECT_EQ(s(2, 1), s(1, 2));
    EXPECT_EQ(testing::cosine_similarity_matrix(Vectors{}).rows, 0u);
}

// Random sparse rows scaled to length 1: each row holds each of the first `common` features with
// probability `common_density` and each other feature with probability `rare_density`; every seventh row
// is left empty.
Vectors random_rows(std::size_t rows, std::size_t cols, std::size_t common, double common_density,
                    double rare_density, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> weight(0.1f, 1.0f);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    Vectors v;
    v.rows = rows;
    v.cols = cols;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t begin = v.values.size();
        for (std::size_t f = 0; f < cols && r % 7 != 6; ++f) {
            if (chance(rng) < (f < common ? common_density : rare_density)) {
                v.indices.push_back(static_cast<std::uint32_t>(f));
                v.values.push_back(weight(rng));
            }
        }
        float sq = 0.0f;
        for (std::size_t k = begin; k < v.values.size(); ++k) {
            sq += v.values[k] * v.values[k];
        }
        for (std::size_t k = begin; k < v.values.size(); ++k) {
            v.values[k] /= std::sqrt(sq);
        }
        v.indptr.push_back(v.values.size());
    }
    return v;
}

Vectors tfidf_of_short_texts() {
    std::mt19937 rng(7);
    const char* words[] = {"contrato", "alquiler", "madrid", "informe",     "anual",
                           "acta",     "junta",    "obra",   "presupuesto", "receta",
                           "tortilla", "versión",  "final",  "cláusula",    "firma"};
    std::uniform_int_distribution<int> pick(0, 14), len(3, 40);
    std::vector<std::string> texts;
    for (int d = 0; d < 150; ++d) {
        std::string t;
        for (int w = len(rng); w > 0; --w) {
            t += words[pick(rng)];
            t += (w % 7 == 0) ? std::to_string(d % 11) + " " : " ";
        }
        texts.push_back(t);
    }
    return TfidfEmbedder().embed(texts);
}

// Rows that share no feature: row r holds feature r alone, and every seventh row is empty.
Vectors own_feature_rows() {
    Vectors v;
    v.rows = 70;
    v.cols = 70;
    for (std::size_t r = 0; r < v.rows; ++r) {
        if (r % 7 != 6) {
            v.indices.push_back(static_cast<std::uint32_t>(r));
            v.values.push_back(1.0f);
        }
        v.indptr.push_back(v.values.size());
    }
    return v;
}

// The kernel splits features between a dense block and an inverted index depending on how many documents
// share them, and sums rows on one thread or several depending on their number; whatever it chose, every
// entry must be the plain dot product.
TEST(CosineMatrixTest, AgreesWithThePlainProductWhateverTheSplit) {
    struct Case {
        const char* name;
        std::function<Vectors()> make;
        bool dense;
        bool postings;
    };
    const Case cases[] = {
        {"tfidfOfShortTexts", tfidf_of_short_texts, true, true},
        {"fewRowsOnOneThread", [] { return random_rows(60, 2000, 20, 0.5, 0.02, 1); }, true, true},
        {"manyRowsOnSeveralThreads", [] { return random_rows(300, 1500, 20, 0.5, 0.02, 2); }, true, true},
        {"onlyTheDenseBlock", [] { return random_rows(100, 30, 30, 1.0, 0.0, 3); }, true, false},
        {"onlyThePostings", [] { return random_rows(200, 2000, 0, 0.0, 0.01, 4); }, false, true},
        {"aWideDenseBlock", [] { return random_rows(32, 5000, 0, 0.0, 0.5, 5); }, true, false},
        {"nothingShared", own_feature_rows, false, false},
    };
    for (const Case& c : cases) {
        const Vectors v = c.make();
        const detail::FeatureSplit split = detail::split_features(v);
        EXPECT_EQ(split.dense_count > 0, c.dense) << c.name;
        EXPECT_EQ(!detail::build_postings(v, split).doc.empty(), c.postings) << c.name;
        const Matrix fast = testing::cosine_similarity_matrix(v);
        const Matrix dense = testing::to_dense(v);
        const Matrix plain = testing::dense_cosine_matrix(dense);
        // The kernel sums in float, in an order of the linear-algebra library's choosing that changes with
        // the processor, so it is held to the rounding bound of each pair; the plain product is the exact one
        // rounded to a float, at most 2^-25 (half a unit in the last place below 1) from it.
        const Matrix rounding = testing::float_dot_error_bounds(dense);
        ASSERT_EQ(fast.rows, v.rows) << c.name;
        for (std::size_t i = 0; i < fast.rows; ++i) {
            for (std::size_t j = 0; j < fast.cols; ++j) {
                ASSERT_NEAR(fast(i, j), plain(i, j), rounding(i, j) + 0x1p-25)
                    << c.name << " " << i << "," << j;
                ASSERT_EQ(fast(i, j), fast(j, i)) << c.name << " " << i << "," << j;
            }
        }
    }
}

// The block product done without the BLAS library (under a memory limit) gives the library's sums, whether
// one thread or several do it.
TEST(CosineMatrixTest, OwnBlockProductMatchesThePlainProduct) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    for (const std::size_t rows : {std::size_t{5}, std::size_t{150}}) {
        const std::size_t cols = rows + 9, width = 37;
        std::vector<float> a(rows * width), b(cols * width);
        for (float& x : a) {
            x = weight(rng);
        }
        for (float& x : b) {
            x = weight(rng);
        }
        std::vector<float> out(rows * cols, 0.5f);
        detail::multiply_block(a.data(), rows, b.data(), cols, width, out.data());
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < cols; ++j) {
                double expected = 0.0;
                for (std::size_t k = 0; k < width; ++k) {
                    expected += static_cast<double>(a[i * width + k]) * b[j * width + k];
                }
                EXPECT_NEAR(out[i * cols + j], expected, 1e-4) << rows << ": " << i << "," << j;
            }
        }
    }
}

}  // namespace
}  // namespace tramelo::core
