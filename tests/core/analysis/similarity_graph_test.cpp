#include "tramelo/core/analysis/similarity_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/oracles.hpp"
#include "tramelo/core/analysis/similarity.hpp"
#include "tramelo/core/analysis/tfidf.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

using Sets = std::vector<std::vector<std::size_t>>;

// Families of versions, each a few word edits from the one before, among unrelated texts, over a small
// vocabulary so that unrelated texts still share many n-grams; every `copy_every`-th text repeats an
// earlier one exactly.
std::vector<std::string> family_texts(std::size_t n, unsigned seed, std::size_t copy_every) {
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {
        "contrato", "alquiler",    "madrid",  "informe",  "anual",   "acta",    "junta",
        "obra",     "presupuesto", "receta",  "tortilla", "versión", "final",   "firma",
        "cláusula", "pago",        "factura", "importe",  "plazo",   "entrega", "revisión",
        "anexo",    "socio",       "reunión", "balance",  "cuenta",  "gasto"};
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1), length(20, 120), family(1, 6);
    std::vector<std::string> texts;
    while (texts.size() < n) {
        std::vector<std::string> text(length(rng));
        for (auto& w : text) {
            w = words[word(rng)];
        }
        for (std::size_t v = family(rng); v > 0 && texts.size() < n; --v) {
            std::string joined;
            for (const auto& w : text) {
                joined += w + " ";
            }
            texts.push_back(copy_every != 0 && texts.size() % copy_every == copy_every - 1
                                ? texts[texts.size() / 2]
                                : joined);
            text[word(rng) % text.size()] = words[word(rng)];
            text.push_back(words[word(rng)]);
        }
    }
    return texts;
}

// Rows with planted near-copies and many weak pairs, including negative weights and empty rows.
Vectors planted_rows(std::size_t rows, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> weight(-0.3f, 1.0f);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const std::size_t cols = 400;
    std::vector<std::vector<float>> dense(rows, std::vector<float>(cols, 0.0f));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 11 == 10) {
            continue;  // empty
        }
        if (r > 0 && chance(rng) < 0.4) {
            dense[r] = dense[r - 1];  // a near copy of the one before
            dense[r][rng() % cols] += 0.5f;
            continue;
        }
        for (std::size_t f = 0; f < cols; ++f) {
            if (chance(rng) < (f < 40 ? 0.6 : 0.03)) {
                dense[r][f] = weight(rng);
            }
        }
    }
    Vectors v;
    v.rows = rows;
    v.cols = cols;
    for (auto& row : dense) {
        float sq = 0.0f;
        for (float x : row) {
            sq += x * x;
        }
        for (std::size_t f = 0; f < cols; ++f) {
            if (row[f] != 0.0f) {
                v.indices.push_back(static_cast<std::uint32_t>(f));
                v.values.push_back(row[f] / std::sqrt(sq));
            }
        }
        v.indptr.push_back(v.values.size());
    }
    return v;
}

Sets identical(const std::vector<std::string>& texts) {
    Sets same;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::vector<std::size_t> set;
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (texts[j] == texts[i]) {
                set.push_back(j);
            }
        }
        if (set.size() > 1 && set.front() == i) {
            same.push_back(set);
        }
    }
    return same;
}

// The graph keeps no pair matrix, yet it must group exactly as the full matrix does at every threshold
// from its floor up: the same groups in the same order, each member's best similarity in its group, and
// each group's average over all its pairs. The folders span several blocks of rows, so blocks' forests
// are merged, and hold copies, chains and pairs both sides of the floor.
TEST(SimilarityGraphTest, GroupsAsTheFullMatrixDoes) {
    struct Case {
        const char* name;
        std::function<Vectors()> make;
        Sets same;
        float floor;
    };
    const std::vector<std::string> versions = family_texts(700, 3, 0);
    const std::vector<std::string> with_copies = family_texts(300, 4, 9);
    const Case cases[] = {
        {"versions over three blocks", [&] { return TfidfEmbedder().embed(versions); }, {}, 0.5f},
        {"identical texts", [&] { return TfidfEmbedder().embed(with_copies); }, identical(with_copies), 0.5f},
        {"planted copies, floor 0.5", [] { return planted_rows(530, 5); }, {}, 0.5f},
        {"planted copies, lower floor", [] { return planted_rows(300, 6); }, {}, 0.2f},
        {"two documents", [] { return planted_rows(2, 7); }, {}, 0.5f},
    };
    for (const Case& c : cases) {
        const Vectors v = c.make();
        const std::size_t n = v.rows;
        // The groups and each member's best are the kernel's own float values, which the graph must match
        // exactly; the averages are held against the exact products.
        Matrix dense = testing::cosine_similarity_matrix(v);
        const Matrix rows = testing::to_dense(v);
        Matrix exact = testing::dense_cosine_matrix(rows);
        const Matrix rounding = testing::float_dot_error_bounds(rows);
        for (const auto& set : c.same) {
            for (std::size_t a : set) {
                for (std::size_t b : set) {
                    if (a != b) {
                        dense(a, b) = exact(a, b) = 1.0f;
                    }
                }
            }
        }
        const SimilarityGraph graph = build_similarity_graph(v, c.floor, c.same);
        ASSERT_EQ(graph.size(), n) << c.name;
        for (const double t : {static_cast<double>(c.floor), 0.5, 0.6, 0.75, 0.9, 0.95, 0.99, 1.0, 1.5}) {
            if (static_cast<float>(t) < c.floor) {
                continue;
            }
            const std::vector<GraphGroup> groups = groups_at(graph, t);
            const Sets expected = testing::cluster_by_threshold(dense, t);
            ASSERT_EQ(groups.size(), expected.size()) << c.name << " at " << t;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const std::vector<std::size_t>& members = expected[g];
                ASSERT_EQ(groups[g].members, members) << c.name << " at " << t;
                if (members.size() < 2) {
                    EXPECT_EQ(groups[g].average, 1.0);
                    continue;
                }
                // The graph sums a group's pairs again from the rows, in double, so its average is the exact
                // one but for the k - 1 pairs of its forest edges, 2/k of the k(k - 1)/2, which keep the
                // float value the kernel gave them: each within its rounding bound, whatever order the
                // processor's linear-algebra kernel added in. Both sides round the mean to a float, and the
                // exact side each pair, half a unit in the last place each: an epsilon at most together. A
                // pair missed or counted twice, or a wrong count of pairs, moves the mean by a pair's value
                // over the number of pairs, still over ten times this in the largest group here.
                float worst = 0.0f;
                for (std::size_t p = 0; p < members.size(); ++p) {
                    for (std::size_t q = p + 1; q < members.size(); ++q) {
                        worst = std::max(worst, rounding(members[p], members[q]));
                    }
                }
                const double k = static_cast<double>(members.size());
                EXPECT_NEAR(groups[g].average, testing::average_group_similarity(exact, members),
                            2.0 / k * static_cast<double>(worst) + FLT_EPSILON)
                    << c.name << " at " << t;
                if (members.size() == 2) {
                    EXPECT_EQ(groups[g].average, static_cast<double>(graph.best[members[0]]))
                        << c.name << " at " << t << ": a group of two averages exactly its pair";
                }
                for (std::size_t i : members) {
                    float best = -2.0f;
                    for (std::size_t j : members) {
                        if (j != i) {
                            best = std::max(best, dense(i, j));
                        }
                    }
                    ASSERT_EQ(graph.best[i], best) << c.name << " at " << t << " member " << i;
                }
            }
        }
    }
}

// Pairs kept apart never share a group, and nothing more is cut than they need: two groups that a forest
// edge at the threshold would join hold a kept-apart pair between them. No group is made of documents the
// graph does not join, and an average given for a cut group is that group's own, over all its pairs.
TEST(SimilarityGraphTest, KeepsPairsApartCuttingOnlyWhatTheyNeed) {
    const Vectors v = planted_rows(400, 10);
    const SimilarityGraph graph = build_similarity_graph(v, 0.5f);
    const Matrix rows = testing::to_dense(v);
    const Matrix exact = testing::dense_cosine_matrix(rows);
    const Matrix rounding = testing::float_dot_error_bounds(rows);
    // The ends and the middle of every group of three or more at the floor, and pairs across groups.
    std::vector<DocumentPair> apart;
    for (const GraphGroup& g : groups_at(graph, 0.5)) {
        if (g.members.size() >= 3) {
            apart.emplace_back(g.members.front(), g.members.back());
            apart.emplace_back(g.members[g.members.size() / 2], g.members.front());
        }
    }
    apart.emplace_back(0, 399);
    ASSERT_GE(apart.size(), 8u) << "the fixture must have groups to cut";
    const auto kept_apart = [&](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
        return std::any_of(apart.begin(), apart.end(), [&](const DocumentPair& p) {
            const auto in = [](const std::vector<std::size_t>& set, std::size_t d) {
                return std::binary_search(set.begin(), set.end(), d);
            };
            return (in(x, p.first) || in(y, p.first)) && (in(x, p.second) || in(y, p.second));
        });
    };
    std::size_t cut = 0, averaged = 0;
    for (const double t : {0.5, 0.6, 0.75, 0.9}) {
        SCOPED_TRACE(t);
        const std::vector<GraphGroup> whole = groups_at(graph, t);
        const std::vector<GraphGroup> groups = groups_at(graph, t, apart);
        std::vector<std::size_t> group_of(graph.size()), whole_of(graph.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t d : groups[g].members) {
                group_of[d] = g;
            }
            EXPECT_FALSE(kept_apart(groups[g].members, {})) << "group " << g;
        }
        for (std::size_t g = 0; g < whole.size(); ++g) {
            for (std::size_t d : whole[g].members) {
                whole_of[d] = g;
            }
        }
        for (const GraphGroup& g : groups) {
            for (std::size_t d : g.members) {
                ASSERT_EQ(whole_of[d], whole_of[g.members.front()]) << "joined what the graph does not";
            }
        }
        for (const SimilarityEdge& e : graph.forest) {
            if (e.similarity >= static_cast<float>(t) && group_of[e.a] != group_of[e.b]) {
                ++cut;
                EXPECT_TRUE(kept_apart(groups[group_of[e.a]].members, groups[group_of[e.b]].members))
                    << "the edge " << e.a << "-" << e.b << " was cut for nothing";
            }
        }
        for (const GraphGroup& g : groups) {
            if (g.members.size() < 2 || !g.average_known) {
                continue;
            }
            ++averaged;
            float worst = 0.0f;
            for (std::size_t p = 0; p < g.members.size(); ++p) {
                for (std::size_t q = p + 1; q < g.members.size(); ++q) {
                    worst = std::max(worst, rounding(g.members[p], g.members[q]));
                }
            }
            const double k = static_cast<double>(g.members.size());
            EXPECT_NEAR(g.average, testing::average_group_similarity(exact, g.members),
                        2.0 / k * static_cast<double>(worst) + FLT_EPSILON);
        }
    }
    EXPECT_GT(cut, 0u);
    EXPECT_GT(averaged, 0u);
}

// The comparison says how far it is, in thousandths that never go back, and gives up when asked.
TEST(SimilarityGraphTest, ReportsProgressAndStops) {
    const Vectors v = planted_rows(600, 8);
    std::vector<std::size_t> heard;
    const WorkWatch watch{{}, [&](std::size_t done, std::size_t total) {
                              EXPECT_EQ(total, 1000u);
                              heard.push_back(done);
                          }};
    build_similarity_graph(v, 0.5f, {}, watch);
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), 1000u);

    std::stop_source stop;
    const WorkWatch stopping{stop.get_token(), [&](std::size_t, std::size_t) { stop.request_stop(); }};
    EXPECT_THROW(build_similarity_graph(v, 0.5f, {}, stopping), CancelledError);
}

// Each forest edge's sum is the pairs it first joins, whatever shape the merges take: a chain that adds one
// document at a time, merges of equal halves, and uneven ones where the larger side comes second. Pairs of
// one class count as 1 and the edge's own pair with its forest value.
TEST(SimilarityGraphTest, SumsThePairsEachEdgeFirstJoins) {
    // Rows 2 and 6 repeat row 0, and row 5 repeats row 3, as identical texts give identical rows; row 10 is
    // empty.
    const Vectors planted = planted_rows(12, 9);
    const std::vector<std::int32_t> classes = {0, -1, 0, 1, -1, 1, 0, -1, -1, -1, -1, -1};
    Vectors v;
    v.rows = planted.rows;
    v.cols = planted.cols;
    for (const std::size_t from : {0, 1, 0, 3, 4, 3, 0, 7, 8, 9, 10, 11}) {
        for (std::size_t k = planted.indptr[from]; k < planted.indptr[from + 1]; ++k) {
            v.indices.push_back(planted.indices[k]);
            v.values.push_back(planted.values[k]);
        }
        v.indptr.push_back(v.values.size());
    }
    const auto dot = [&](std::size_t a, std::size_t b) {
        double sum = 0.0;
        for (std::size_t i = v.indptr[a]; i < v.indptr[a + 1]; ++i) {
            for (std::size_t j = v.indptr[b]; j < v.indptr[b + 1]; ++j) {
                if (v.indices[i] == v.indices[j]) {
                    sum += static_cast<double>(v.values[i]) * static_cast<double>(v.values[j]);
                }
            }
        }
        return sum;
    };
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* name;
        Pairs edges;  // strongest first
        std::vector<std::int32_t> class_of;
    };
    const Case cases[] = {
        {"chain", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 10}}, {}},
        {"halves", {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {4, 6}, {1, 5}}, {}},
        {"larger side second", {{3, 4}, {4, 5}, {5, 6}, {0, 1}, {1, 6}, {8, 9}, {9, 2}, {2, 6}}, {}},
        {"identical texts", {{0, 2}, {3, 5}, {2, 3}, {6, 7}, {6, 0}, {1, 4}}, classes},
    };
    for (const Case& c : cases) {
        std::vector<SimilarityEdge> forest;
        for (std::size_t e = 0; e < c.edges.size(); ++e) {
            const auto [a, b] = c.edges[e];
            // The comparison gives identical texts exactly 1.
            const bool same = !c.class_of.empty() && c.class_of[a] >= 0 && c.class_of[a] == c.class_of[b];
            forest.push_back({a, b, same ? 1.0f : 0.9f - 0.01f * static_cast<float>(e)});
        }
        const std::vector<SimilaritySum> sums =
            detail::joined_pair_sums(SimilarityKernel(v), forest, c.class_of, [](auto, auto) {});
        ASSERT_EQ(sums.size(), forest.size()) << c.name;
        // Taking the edges in order, each joins two sets, and its pairs are every document of one with
        // every document of the other.
        std::vector<std::vector<std::size_t>> set_of(v.rows);
        for (std::size_t d = 0; d < v.rows; ++d) {
            set_of[d] = {d};
        }
        for (std::size_t e = 0; e < forest.size(); ++e) {
            const std::vector<std::size_t> a = set_of[forest[e].a], b = set_of[forest[e].b];
            double expected = 0.0;
            for (std::size_t x : a) {
                for (std::size_t y : b) {
                    const bool own = std::minmax(x, y) == std::minmax<std::size_t>(forest[e].a, forest[e].b);
                    const bool same =
                        !c.class_of.empty() && c.class_of[x] >= 0 && c.class_of[x] == c.class_of[y];
                    expected += same ? 1.0 : own ? static_cast<double>(forest[e].similarity) : dot(x, y);
                }
            }
            EXPECT_NEAR(sums[e].value(), expected, 1e-12) << c.name << " edge " << e;
            std::vector<std::size_t> joined = a;
            joined.insert(joined.end(), b.begin(), b.end());
            for (std::size_t d : joined) {
                set_of[d] = joined;
            }
        }
    }
}

}  // namespace
}  // namespace tramelo::core
