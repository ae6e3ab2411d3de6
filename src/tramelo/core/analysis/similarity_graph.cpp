#include "tramelo/core/analysis/similarity_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>

#include "tramelo/core/analysis/similarity.hpp"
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
    return SimilarityEdge{static_cast<std::uint32_t>(std::min(a, b)),
                          static_cast<std::uint32_t>(std::max(a, b)), similarity};
}

// A maximum spanning forest of one block's pairs at or above `floor`: rows [row_begin, row_begin + rows)
// against the documents after each, `cols` entries a row from row_begin on. Each document after the block's
// rows is first tied to its strongest row, an edge every maximum spanning forest can take, since nothing
// else reaches it here; what remains is a forest over the rows alone, each now standing for the documents
// tied to it, which the dense form of Prim's algorithm finds in rows x rows steps.
std::vector<SimilarityEdge> block_forest(const std::vector<float>& block, std::size_t row_begin,
                                         std::size_t rows, std::size_t cols, float floor) {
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

std::vector<SimilaritySum> joined_pair_sums(
    const SimilarityKernel& kernel, const std::vector<SimilarityEdge>& forest,
    const std::vector<std::int32_t>& class_of,
    const std::function<void(std::size_t done, std::size_t total)>& step) {
    const std::size_t n = kernel.size(), edges = forest.size(), width = kernel.dense_width();
    const Vectors& v = kernel.shared_rows();
    std::vector<SimilaritySum> sums(edges);
    if (edges == 0) {
        return sums;
    }
    // The tree of merges: the documents, then one node per forest edge whose children are the two sets it
    // joins. An edge's children are always older nodes, so sizes can be filled in edge order.
    const std::size_t nodes = n + edges;
    std::vector<std::uint32_t> heavy(nodes, 0), light(nodes, 0), size(nodes, 1);
    std::vector<char> has_parent(nodes, 0);
    {
        std::vector<std::uint32_t> top(n);
        for (std::size_t i = 0; i < n; ++i) {
            top[i] = static_cast<std::uint32_t>(i);
        }
        UnionFind uf(n);
        for (std::size_t e = 0; e < edges; ++e) {
            const std::size_t ra = uf.find(forest[e].a), rb = uf.find(forest[e].b);
            std::uint32_t x = top[ra], y = top[rb];
            if (size[y] > size[x]) {
                std::swap(x, y);
            }
            const std::size_t node = n + e;
            heavy[node] = x;
            light[node] = y;
            size[node] = size[x] + size[y];
            has_parent[x] = has_parent[y] = 1;
            uf.unite(ra, rb);
            top[uf.find(ra)] = static_cast<std::uint32_t>(node);
        }
    }
    // The documents in an order where every node's are one run, [first[node], first[node] + size[node]).
    std::vector<std::uint32_t> leaves;
    leaves.reserve(n);
    std::vector<std::uint32_t> first(nodes, 0);
    std::vector<std::uint32_t> stack;
    for (std::size_t root = 0; root < nodes; ++root) {
        if (has_parent[root] != 0) {
            continue;
        }
        stack.push_back(static_cast<std::uint32_t>(root));
        while (!stack.empty()) {
            const std::uint32_t node = stack.back();
            stack.pop_back();
            first[node] = static_cast<std::uint32_t>(leaves.size());
            if (node < n) {
                leaves.push_back(node);
                continue;
            }
            // The heavy child is taken first; each child's run then starts where its own walk begins.
            stack.push_back(light[node]);
            stack.push_back(heavy[node]);
        }
    }

    // Every document's row is met only where it sits on the light side of a merge, at most log2(n) times:
    // the sum of the heavy side is kept in one table by feature while the light side's rows are read
    // against it, then added to it (the standard small-into-large walk of a tree). The dense block's
    // columns and the rarer features have a table each.
    std::vector<double> dense_table(width, 0.0), table(v.cols, 0.0);
    std::size_t classes = 0;
    for (std::int32_t c : class_of) {
        classes = std::max(classes, static_cast<std::size_t>(c + 1));
    }
    std::vector<std::uint32_t> in_class(classes, 0);
    const auto class_at = [&](std::size_t d) { return class_of.empty() ? -1 : class_of[d]; };
    const auto add_rows = [&](std::uint32_t node) {
        for (std::size_t i = first[node]; i < first[node] + size[node]; ++i) {
            const std::uint32_t d = leaves[i];
            const float* dense = kernel.dense_row(d);
            for (std::size_t k = 0; k < width; ++k) {
                dense_table[k] += static_cast<double>(dense[k]);
            }
            for (std::size_t k = v.indptr[d]; k < v.indptr[d + 1]; ++k) {
                table[v.indices[k]] += static_cast<double>(v.values[k]);
            }
            if (class_at(d) >= 0) {
                ++in_class[static_cast<std::size_t>(class_at(d))];
            }
        }
    };
    const auto clear_rows = [&](std::uint32_t node) {
        std::fill(dense_table.begin(), dense_table.end(), 0.0);
        for (std::size_t i = first[node]; i < first[node] + size[node]; ++i) {
            const std::uint32_t d = leaves[i];
            for (std::size_t k = v.indptr[d]; k < v.indptr[d + 1]; ++k) {
                table[v.indices[k]] = 0.0;
            }
            if (class_at(d) >= 0) {
                in_class[static_cast<std::size_t>(class_at(d))] = 0;
            }
        }
    };
    // A row against the tables: the pairs it makes with every document summed there.
    const auto against_tables = [&](std::uint32_t d) {
        const float* dense = kernel.dense_row(d);
        double dot = 0.0;
        for (std::size_t k = 0; k < width; ++k) {
            dot += static_cast<double>(dense[k]) * dense_table[k];
        }
        for (std::size_t k = v.indptr[d]; k < v.indptr[d + 1]; ++k) {
            dot += static_cast<double>(v.values[k]) * table[v.indices[k]];
        }
        return dot;
    };
    const auto row_dot = [&](std::uint32_t a, std::uint32_t b) {
        const float* x = kernel.dense_row(a);
        const float* y = kernel.dense_row(b);
        double dot = 0.0;
        for (std::size_t k = 0; k < width; ++k) {
            dot += static_cast<double>(x[k]) * static_cast<double>(y[k]);
        }
        std::size_t i = v.indptr[a], j = v.indptr[b];
        while (i < v.indptr[a + 1] && j < v.indptr[b + 1]) {
            if (v.indices[i] == v.indices[j]) {
                dot += static_cast<double>(v.values[i++]) * static_cast<double>(v.values[j++]);
            } else if (v.indices[i] < v.indices[j]) {
                ++i;
            } else {
                ++j;
            }
        }
        return dot;
    };
    // A document's cosine with an identical one, which the comparison counts as exactly 1: its own length
    // squared. Identical rows share all their features, so none of them was dropped as unshared.
    std::vector<double> own(n, 0.0);
    for (std::size_t d = 0; d < n; ++d) {
        if (class_at(d) >= 0) {
            own[d] = row_dot(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(d));
        }
    }

    std::size_t work = 0, done = 0;
    for (std::size_t node = n; node < nodes; ++node) {
        work += size[light[node]];
    }
    // Walked without recursion, as a chain of merges is as deep as it has documents. A frame's stage says
    // which of its steps comes next; `keep` whether its sum stays in the table for its parent.
    struct Frame {
        std::uint32_t node;
        bool keep;
        int stage;
    };
    std::vector<Frame> frames;
    for (std::size_t root = n; root < nodes; ++root) {
        if (has_parent[root] != 0) {
            continue;
        }
        frames.push_back({static_cast<std::uint32_t>(root), false, 0});
        while (!frames.empty()) {
            Frame& f = frames.back();
            const std::uint32_t node = f.node;
            if (node < n) {
                if (f.keep) {
                    add_rows(node);
                }
                frames.pop_back();
                continue;
            }
            if (f.stage == 0) {
                f.stage = 1;
                frames.push_back({light[node], false, 0});
                continue;
            }
            if (f.stage == 1) {
                f.stage = 2;
                frames.push_back({heavy[node], true, 0});
                continue;
            }
            // The table holds the heavy side's sum: the pairs this edge joins add up to each light row
            // read against it.
            const std::size_t e = node - n;
            const std::uint32_t l = light[node];
            const bool keep = f.keep;
            frames.pop_back();
            double sum = 0.0;
            for (std::size_t i = first[l]; i < first[l] + size[l]; ++i) {
                const std::uint32_t d = leaves[i];
                sum += against_tables(d);
                // Identical texts compare at exactly 1, not at their vector's length squared.
                const std::int32_t c = class_at(d);
                if (c >= 0 && in_class[static_cast<std::size_t>(c)] != 0) {
                    sum += static_cast<double>(in_class[static_cast<std::size_t>(c)]) * (1.0 - own[d]);
                }
            }
            // The edge's own pair counts with the value the forest holds, which is the one its documents
            // show, so that a group of two averages exactly its pair.
            const SimilarityEdge& edge = forest[e];
            const bool same_text = class_at(edge.a) >= 0 && class_at(edge.a) == class_at(edge.b);
            if (size[node] == 2) {
                sum = static_cast<double>(edge.similarity);
            } else if (!same_text) {
                sum += static_cast<double>(edge.similarity) - row_dot(edge.a, edge.b);
            }
            sums[e].add(sum);
            if (keep) {
                add_rows(l);
            } else {
                clear_rows(node);
            }
            done += size[l];
            step(done, work);
        }
    }
    return sums;
}

}  // namespace detail

SimilarityGraph build_similarity_graph(Vectors vectors, float floor,
                                       const std::vector<std::vector<std::size_t>>& same_texts,
                                       const WorkWatch& watch) {
    const std::size_t n = vectors.rows;
    SimilarityGraph graph;
    graph.floor = floor;
    graph.best.assign(n, kNone);
    if (n < 2) {
        return graph;
    }
    std::vector<std::int32_t> class_of(n, -1);
    for (std::size_t c = 0; c < same_texts.size(); ++c) {
        for (std::size_t i : same_texts[c]) {
            class_of[i] = static_cast<std::int32_t>(c);
        }
    }

    // Progress in thousandths: the pairs, then the averages' walk, which takes a small share of the time.
    const auto pairs_of = [](std::size_t k) {
        const auto x = static_cast<double>(k);
        return x * (x - 1.0) / 2.0;
    };
    constexpr std::size_t kPairsShare = 990;  // thousandths
    const double total = pairs_of(n);
    double done = 0.0;
    std::size_t said = 0;
    const auto report = [&](std::size_t now) {
        if (now > said) {
            said = now;
            watch.report(now, 1000);
        }
    };

    SimilarityKernel kernel(std::move(vectors));
    kernel.set_classes(class_of);
    // Every pair once, keeping each document's best and a spanning forest that each block's own forest
    // renews.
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
        done += pairs_of(cols) - pairs_of(cols - rows);
        report(static_cast<std::size_t>(static_cast<double>(kPairsShare) * std::min(1.0, done / total)));
    }

    // Averages: the pairs under the floor inside each set the forest joins are never kept, but the ones an
    // edge joins between two sets add up to the dot product of the two sets' vector sums.
    graph.joined_pair_sums =
        detail::joined_pair_sums(kernel, graph.forest, class_of, [&](std::size_t walked, std::size_t all) {
            watch.check();
            report(kPairsShare + (1000 - kPairsShare) * walked / all);
        });
    report(1000);
    return graph;
}

namespace {

// The forest's sets at a threshold, an edge left out wherever it would join two documents to keep apart;
// which edges were kept, and the size of the forest's own set each edge completes.
struct CutForest {
    std::vector<std::vector<std::size_t>> clusters;
    std::vector<char> kept;
    std::vector<std::size_t> completes;
};

CutForest cut_forest(const SimilarityGraph& graph, float t, const std::vector<DocumentPair>& apart) {
    const std::size_t n = graph.size();
    std::vector<std::vector<std::uint32_t>> partners(n);
    // By set (its root): those of its members that have a partner to be kept from.
    std::vector<std::vector<std::uint32_t>> marked(n);
    for (const auto& [a, b] : apart) {
        if (a < n && b < n && a != b) {
            partners[a].push_back(static_cast<std::uint32_t>(b));
            partners[b].push_back(static_cast<std::uint32_t>(a));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!partners[i].empty()) {
            marked[i].push_back(static_cast<std::uint32_t>(i));
        }
    }
    // The sets as the forest alone makes them, beside the ones the cuts leave: a group the cuts left is one
    // of the forest's own sets, whose pairs its edges' sums cover exactly, when the forest's set that its
    // weakest edge completes is no larger than it.
    detail::UnionFind uf(n), whole(n);
    std::vector<std::size_t> whole_size(n, 1);
    std::vector<std::size_t> completes(graph.forest.size(), 0);
    std::vector<char> kept(graph.forest.size(), 0);
    const auto meets = [&](std::size_t from, std::size_t other) {
        for (const std::uint32_t x : marked[from]) {
            for (const std::uint32_t p : partners[x]) {
                if (uf.find(p) == other) {
                    return true;
                }
            }
        }
        return false;
    };
    // Strongest first: the first edge under the threshold ends the walk.
    for (std::size_t e = 0; e < graph.forest.size() && graph.forest[e].similarity >= t; ++e) {
        const SimilarityEdge& edge = graph.forest[e];
        const std::size_t wa = whole.find(edge.a), wb = whole.find(edge.b);
        whole.unite(wa, wb);
        whole_size[wa] += whole_size[wb];
        completes[e] = whole_size[wa];
        const std::size_t ra = uf.find(edge.a), rb = uf.find(edge.b);
        const bool a_smaller = marked[ra].size() <= marked[rb].size();
        if (meets(a_smaller ? ra : rb, a_smaller ? rb : ra)) {
            continue;
        }
        uf.unite(ra, rb);
        marked[ra].insert(marked[ra].end(), marked[rb].begin(), marked[rb].end());
        std::vector<std::uint32_t>().swap(marked[rb]);
        kept[e] = 1;
    }
    return CutForest{detail::groups_of(uf, n), std::move(kept), std::move(completes)};
}

}  // namespace

std::vector<GraphGroup> groups_at(const SimilarityGraph& graph, double threshold,
                                  const std::vector<DocumentPair>& apart) {
    const std::size_t n = graph.size();
    const float t = static_cast<float>(threshold);
    // Nothing to keep apart: the groups are the forest's own sets, each edge at the threshold kept and every
    // group's pairs covered by its edges' sums.
    const bool cutting = !apart.empty();
    CutForest forest_sets;
    if (cutting) {
        forest_sets = cut_forest(graph, t, apart);
    } else {
        forest_sets.clusters = cluster_by_forest(n, graph.forest, threshold);
        forest_sets.kept.assign(graph.forest.size(), 0);
        for (std::size_t e = 0; e < graph.forest.size() && graph.forest[e].similarity >= t; ++e) {
            forest_sets.kept[e] = 1;
        }
    }
    const std::vector<std::vector<std::size_t>>& clusters = forest_sets.clusters;
    const std::vector<char>& kept = forest_sets.kept;
    const std::vector<std::size_t>& completes = forest_sets.completes;
    std::vector<std::uint32_t> group_of(n, 0);
    for (std::size_t g = 0; g < clusters.size(); ++g) {
        for (std::size_t i : clusters[g]) {
            group_of[i] = static_cast<std::uint32_t>(g);
        }
    }
    std::vector<SimilaritySum> sums(clusters.size());
    // By group: its weakest edge (edges come strongest first), none for a single document.
    constexpr std::size_t kNoEdge = static_cast<std::size_t>(-1);
    std::vector<std::size_t> weakest(clusters.size(), kNoEdge);
    for (std::size_t e = 0; e < graph.forest.size() && graph.forest[e].similarity >= t; ++e) {
        if (kept[e] != 0) {
            const std::uint32_t g = group_of[graph.forest[e].a];
            sums[g] += graph.joined_pair_sums[e];
            weakest[g] = e;
        }
    }
    std::vector<GraphGroup> groups;
    groups.reserve(clusters.size());
    for (std::size_t g = 0; g < clusters.size(); ++g) {
        const std::size_t size = clusters[g].size();
        const double k = static_cast<double>(size);
        GraphGroup group{clusters[g]};
        if (size == 2) {
            // One pair: its average is the pair itself, whatever larger set its edge joined in the forest.
            group.average = static_cast<double>(graph.forest[weakest[g]].similarity);
        } else if (size > 2 && (!cutting || completes[weakest[g]] == size)) {
            // Rounded to the precision of a similarity, as a mean of them is shown.
            group.average = static_cast<double>(static_cast<float>(sums[g].value() / (k * (k - 1) / 2.0)));
        } else if (size > 2) {
            group.average_known = false;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace tramelo::core
