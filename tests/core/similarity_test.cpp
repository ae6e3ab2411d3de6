/*
 * Tests threshold clustering, group averages, the union-find beneath them and the cosine matrix
 * builder. sym gives meaning only to the upper triangle and fills the lower one with high values.
 * A clustering that read below the diagonal would then join items that must stay apart.
 */
#include "tramelo/core/similarity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <tuple>
#include <vector>

namespace tramelo::core {
namespace {

using Clusters = std::vector<std::vector<std::size_t>>;

// A symmetric matrix with a unit diagonal and the given upper entries; the lower half holds garbage to
// prove that clustering never reads it.
Matrix sym(std::size_t n, std::initializer_list<std::tuple<std::size_t, std::size_t, float>> entries) {
    Matrix m(n, n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        m(i, i) = 1.0f;
        // 0.99 exceeds every threshold in the table except 1.5 and 1.00000001, so reading m(i, j)
        // with i > j would merge items.
        for (std::size_t j = 0; j < i; ++j) {
            m(i, j) = 0.99f;
        }
    }
    // Written where given, so callers pass i < j to stay in the upper half.
    for (auto [i, j, v] : entries) {
        m(i, j) = v;
    }
    return m;
}

TEST(ClusterTest, Table) {
    // 0 and 2 are apart, but both join 1, so the chain puts all three in one cluster.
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
        EXPECT_EQ(cluster_by_threshold(c.m, c.threshold), c.expected) << c.what;
    }
    // No items give no clusters; one item is its own cluster.
    EXPECT_TRUE(cluster_by_threshold(Matrix(0, 0), 0.9).empty());
    EXPECT_EQ(cluster_by_threshold(Matrix(1, 1, 1.0f), 0.9), (Clusters{{0}}));
}

TEST(ClusterTest, AverageOverPairs) {
    const Matrix m = sym(4, {{0, 1, 0.8f}, {0, 2, 0.6f}, {1, 2, 0.7f}, {2, 3, 0.9f}});
    // The mean of the upper entries over each pair in the group: {0, 1, 2} gives (0.8 + 0.6 + 0.7)
    // / 3 = 0.7.
    EXPECT_DOUBLE_EQ(average_group_similarity(m, {0, 1}), static_cast<double>(0.8f));
    EXPECT_NEAR(average_group_similarity(m, {0, 1, 2}), 0.7, 1e-6);
    // With one member or none there is no pair, and the result is 1.0.
    EXPECT_EQ(average_group_similarity(m, {2}), 1.0);
    EXPECT_EQ(average_group_similarity(m, {}), 1.0);
}

TEST(ClusterTest, UnionFindJoinsRootOfBUnderRootOfA) {
    detail::UnionFind uf(4);
    uf.unite(0, 1);
    uf.unite(2, 3);
    // The root of 3 is 2 and the root of 1 is 0, so the root 0 is put under 2.
    uf.unite(3, 1);
    EXPECT_EQ(uf.parent[0], 2u);
    EXPECT_EQ(uf.find(1), 2u);
    EXPECT_EQ(uf.find(0), uf.find(3));
}

TEST(CosineMatrixTest, DenseInputIsClippedAndSymmetric) {
    Matrix v(2, 2);
    v(0, 0) = 1.0f;
    v(1, 0) = 1.0000001f;  // rounding may leave a unit vector a hair too long
    const Matrix s = cosine_similarity_matrix(v);
    // Values above 1 are held at 1, off the diagonal and on it.
    EXPECT_EQ(s(0, 1), 1.0f);
    EXPECT_EQ(s(1, 1), 1.0f);
    EXPECT_EQ(s(1, 0), s(0, 1));
    EXPECT_EQ(cosine_similarity_matrix(Matrix(0, 0)).rows, 0u);
}

}  // namespace
}  // namespace tramelo::core
