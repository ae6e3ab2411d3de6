#include "tramelo/core/similarity_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "tramelo/core/similarity.hpp"
#include "tramelo/core/util/parallel.hpp"

namespace tramelo::core {

namespace {

// Rows per block: a block holds this many rows of up to n floats.
constexpr std::size_t kBlockRows = 256;
constexpr float kNone = -std::numeric_limits<float>::infinity();

bool stronger(const SimilarityEdge& x, const SimilarityEdge& y) {
    if (x.similarity != y.similarity) {
        return x.similarity > y.similarity;
    }
    return x.a != y.a ? x.a < y.a : x.b < y.b;
}

SimilarityEdge edge_between(std::size_t a, std::size_t b, float similarity) {
    return SimilarityEdge{static_cast<std::uint32_t>(std::min(a, b)), static_cast<std::uint32_t>(std::max(a, b)),
                          similarity};
}

// A maximum spanning forest of one block's pairs at or above `floor`: rows [row_begin, row_begin + rows)
// against the documents after each, `cols` entries a row from row_begin on. Each document after the block's
// rows is first tied to its strongest row, an edge every maximum spanning forest can take, since nothing
// else reaches it here; what remains is a forest over the rows alone, each now standing for the documents
// tied to it, which the dense form of Prim's algorithm finds in rows x rows steps.
std::vector<SimilarityEdge> block_forest(const std::vector<float>& block, std::size_t row_begin, std::size_t rows,
                                         std::size_t cols, float floor) {
    std::vector<SimilarityEdge> edges;
    // The strongest edge between two rows' sets, kept in the upper triangle of a rows x rows table.
    std::vector<SimilarityEdge> between(rows * rows, SimilarityEdge{0, 0, kNone});
    const auto offer = [&](std::size_t x, std::size_t y, const SimilarityEdge& e) {
        SimilarityEdge& slot = between[std::min(x, y) * rows + std::max(x, y)];
        if (e.similarity > slot.similarity) {
            slot = e;
        }
    };
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = block.data() + r * cols;
        for (std::size_t c = r + 1; c < rows; ++c) {
            if (row[c] >= floor) {
                offer(r, c, edge_between(row_begin + r, row_begin + c, row[c]));
            }
        }
    }
    std::vector<float> strongest(cols, kNone);
    std::vector<std::uint32_t> tied_to(cols, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = block.data() + r * cols;
        for (std::size_t c = rows; c < cols; ++c) {
            if (row[c] > strongest[c]) {
                strongest[c] = row[c];
                tied_to[c] = static_cast<std::uint32_t>(r);
            }
        }
    }
    for (std::size_t c = rows; c < cols; ++c) {
        if (strongest[c] >= floor) {
            edges.push_back(edge_between(row_begin + tied_to[c], row_begin + c, strongest[c]));
        }
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = block.data() + r * cols;
        for (std::size_t c = rows; c < cols; ++c) {
            if (row[c] >= floor && tied_to[c] != r) {
                offer(r, tied_to[c], edge_between(row_begin + r, row_begin + c, row[c]));
            }
        }
    }
    // Prim's algorithm over the rows, started again from each row not yet reached.
    std::vector<char> reached(rows, 0);
    std::vector<SimilarityEdge> link(rows, SimilarityEdge{0, 0, kNone});
    for (std::size_t added = 0; added < rows; ++added) {
        std::size_t next = rows;
        for (std::size_t r = 0; r < rows; ++r) {
            if (reached[r] == 0 && (next == rows || link[r].similarity > link[next].similarity)) {
                next = r;
            }
        }
        if (link[next].similarity != kNone) {
            edges.push_back(link[next]);
        }
        reached[next] = 1;
        for (std::size_t r = 0; r < rows; ++r) {
            const SimilarityEdge& e = between[std::min(r, next) * rows + std::max(r, next)];
            if (reached[r] == 0 && e.similarity > link[r].similarity) {
                link[r] = e;
            }
        }
    }
    return edges;
}

}  // namespace

namespace detail {

std::vector<SimilarityEdge> spanning_forest_of(std::vector<SimilarityEdge> edges, std::size_t n) {
    std::sort(edges.begin(), edges.end(), stronger);
    UnionFind uf(n);
    std::vector<SimilarityEdge> forest;
    for (const SimilarityEdge& e : edges) {
        if (uf.find(e.a) != uf.find(e.b)) {
            uf.unite(e.a, e.b);
            forest.push_back(e);
        }
    }
    return forest;
}

MergeTree::MergeTree(std::size_t n, const std::vector<SimilarityEdge>& forest) : n_(n) {
    // Nodes: the documents, then one per forest edge, whose children are the two sets it joins.
    const std::size_t nodes = n + forest.size();
    std::vector<std::uint32_t> left(nodes, 0), right(nodes, 0);
    std::vector<char> has_parent(nodes, 0);
    std::vector<std::uint32_t> top(n);
    for (std::size_t i = 0; i < n; ++i) {
        top[i] = static_cast<std::uint32_t>(i);
    }
    UnionFind uf(n);
    for (std::size_t e = 0; e < forest.size(); ++e) {
        const std::size_t ra = uf.find(forest[e].a), rb = uf.find(forest[e].b);
        const auto node = static_cast<std::uint32_t>(n + e);
        left[node] = top[ra];
        right[node] = top[rb];
        has_parent[top[ra]] = has_parent[top[rb]] = 1;
        uf.unite(ra, rb);
        top[uf.find(ra)] = node;
    }
    // An Euler tour of each tree, without recursion: a tree may be as deep as it has documents.
    std::vector<std::uint32_t> tour;
    tour.reserve(2 * nodes);
    first_visit_.assign(nodes, 0);
    depth_.assign(nodes, 0);
    std::vector<std::pair<std::uint32_t, int>> stack;
    for (std::size_t root = nodes; root-- > 0;) {
        if (has_parent[root] != 0) {
            continue;
        }
        stack.emplace_back(static_cast<std::uint32_t>(root), 0);
        first_visit_[root] = static_cast<std::uint32_t>(tour.size());
        tour.push_back(static_cast<std::uint32_t>(root));
        while (!stack.empty()) {
            auto& [node, visited] = stack.back();
            if (node < n || visited == 2) {
                stack.pop_back();
                if (!stack.empty()) {
                    tour.push_back(stack.back().first);
                }
                continue;
            }
            const std::uint32_t child = visited == 0 ? left[node] : right[node];
            ++visited;
            depth_[child] = depth_[node] + 1;
            first_visit_[child] = static_cast<std::uint32_t>(tour.size());
            tour.push_back(child);
            stack.emplace_back(child, 0);
        }
    }
    // A sparse table of the shallowest node over every power-of-two run of the tour.
    min_.push_back(tour);
    for (std::size_t k = 1; (std::size_t{1} << k) <= tour.size(); ++k) {
        const std::vector<std::uint32_t>& prev = min_.back();
        const std::size_t half = std::size_t{1} << (k - 1);
        std::vector<std::uint32_t> level(tour.size() - (std::size_t{1} << k) + 1);
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::uint32_t x = prev[i], y = prev[i + half];
            level[i] = depth_[x] <= depth_[y] ? x : y;
        }
        min_.push_back(std::move(level));
    }
}

std::size_t MergeTree::first_joining_edge(std::size_t a, std::size_t b) const {
    std::size_t l = first_visit_[a], r = first_visit_[b];
    if (l > r) {
        std::swap(l, r);
    }
    const auto k = static_cast<std::size_t>(std::bit_width(r - l + 1) - 1);
    const std::uint32_t x = min_[k][l], y = min_[k][r + 1 - (std::size_t{1} << k)];
    return (depth_[x] <= depth_[y] ? x : y) - n_;
}

}  // namespace detail

SimilarityGraph build_similarity_graph(const Vectors& v, float floor,
                                       const std::vector<std::vector<std::size_t>>& same_texts,
                                       const WorkWatch& watch) {
    const std::size_t n = v.rows;
    SimilarityGraph graph;
    graph.floor = floor;
    graph.best.assign(n, kNone);
    if (n < 2) {
        return graph;
    }
    SimilarityKernel kernel(v);
    std::vector<std::int32_t> class_of(n, -1);
    for (std::size_t c = 0; c < same_texts.size(); ++c) {
        for (std::size_t i : same_texts[c]) {
            class_of[i] = static_cast<std::int32_t>(c);
        }
    }
    kernel.set_classes(std::move(class_of));

    // Progress in pairs, in thousandths. Until the first pass is done the second is taken to be as long,
    // which it never exceeds.
    const auto pairs_of = [](std::size_t k) {
        const auto x = static_cast<double>(k);
        return x * (x - 1.0) / 2.0;
    };
    double total = 2.0 * pairs_of(n), done = 0.0;
    const auto report = [&](double more) {
        done += more;
        watch.report(static_cast<std::size_t>(1000.0 * std::min(1.0, done / total)), 1000);
    };

    // First pass: every pair once, keeping each document's best and a spanning forest that each block's
    // own forest renews.
    std::vector<float> block;
    for (std::size_t r0 = 0; r0 < n; r0 += kBlockRows) {
        watch.check();
        const std::size_t r1 = std::min(n, r0 + kBlockRows);
        kernel.block(r0, r1, n, block);
        const std::size_t rows = r1 - r0, cols = n - r0;
        for (std::size_t r = 0; r < rows; ++r) {
            const float* row = block.data() + r * cols;
            float best = graph.best[r0 + r];
            for (std::size_t c = r + 1; c < cols; ++c) {
                best = std::max(best, row[c]);
                graph.best[r0 + c] = std::max(graph.best[r0 + c], row[c]);
            }
            graph.best[r0 + r] = best;
        }
        std::vector<SimilarityEdge> edges = block_forest(block, r0, rows, cols, floor);
        edges.insert(edges.end(), graph.forest.begin(), graph.forest.end());
        graph.forest = detail::spanning_forest_of(std::move(edges), n);
        report(pairs_of(cols) - pairs_of(cols - rows));
    }

    // Second pass: the pairs inside each set the forest joins, laid out set by set, each added to the edge
    // that first joins its two documents.
    const std::vector<std::vector<std::size_t>> sets = cluster_by_forest(n, graph.forest, floor);
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    double second = 0.0;
    for (const auto& set : sets) {
        if (set.size() > 1) {
            runs.emplace_back(order.size(), order.size() + set.size());
            second += pairs_of(set.size());
        }
        for (std::size_t i : set) {
            order.push_back(static_cast<std::uint32_t>(i));
        }
    }
    total = pairs_of(n) + second;
    graph.joined_pair_sums.assign(graph.forest.size(), SimilaritySum{});
    if (runs.empty()) {
        return graph;
    }
    kernel.lay_out(order);
    const detail::MergeTree tree(n, graph.forest);
    // Rows are shared out among threads, each with sums of its own: the sums are whole numbers, so adding
    // them up afterwards gives the same bits however the rows were shared.
    std::vector<std::vector<SimilaritySum>> sums(worker_count(kBlockRows),
                                                 std::vector<SimilaritySum>(graph.forest.size()));
    for (const auto& [begin, end] : runs) {
        for (std::size_t r0 = begin; r0 < end; r0 += kBlockRows) {
            watch.check();
            const std::size_t r1 = std::min(end, r0 + kBlockRows);
            kernel.block(r0, r1, end, block);
            const std::size_t rows = r1 - r0, cols = end - r0;
            parallel_for(rows, [&](std::size_t r, unsigned worker) {
                const float* row = block.data() + r * cols;
                const std::uint32_t a = order[r0 + r];
                std::vector<SimilaritySum>& own = sums[worker];
                for (std::size_t c = r + 1; c < cols; ++c) {
                    const std::uint32_t b = order[r0 + c];
                    const std::size_t e = tree.first_joining_edge(a, b);
                    // The edge's own pair counts with the value the forest holds, which is the one its
                    // documents show, so that a group of two averages exactly its pair.
                    const SimilarityEdge& edge = graph.forest[e];
                    const bool own_pair = std::min(a, b) == edge.a && std::max(a, b) == edge.b;
                    own[e].add(own_pair ? edge.similarity : row[c]);
                }
            });
            report(pairs_of(cols) - pairs_of(cols - rows));
        }
    }
    for (const auto& own : sums) {
        for (std::size_t e = 0; e < own.size(); ++e) {
            graph.joined_pair_sums[e] += own[e];
        }
    }
    return graph;
}

std::vector<GraphGroup> groups_at(const SimilarityGraph& graph, double threshold) {
    const std::size_t n = graph.size();
    std::vector<GraphGroup> groups;
    const std::vector<std::vector<std::size_t>> clusters = cluster_by_forest(n, graph.forest, threshold);
    std::vector<std::uint32_t> group_of(n, 0);
    for (std::size_t g = 0; g < clusters.size(); ++g) {
        for (std::size_t i : clusters[g]) {
            group_of[i] = static_cast<std::uint32_t>(g);
        }
    }
    std::vector<SimilaritySum> sums(clusters.size());
    const float t = static_cast<float>(threshold);
    for (std::size_t e = 0; e < graph.forest.size() && graph.forest[e].similarity >= t; ++e) {
        sums[group_of[graph.forest[e].a]] += graph.joined_pair_sums[e];
    }
    groups.reserve(clusters.size());
    for (std::size_t g = 0; g < clusters.size(); ++g) {
        const double k = static_cast<double>(clusters[g].size());
        // Rounded to the precision of a similarity, as a mean of them is shown.
        const double average =
            k < 2 ? 1.0 : static_cast<double>(static_cast<float>(sums[g].value() / (k * (k - 1) / 2.0)));
        groups.push_back(GraphGroup{clusters[g], average});
    }
    return groups;
}

}  // namespace tramelo::core
