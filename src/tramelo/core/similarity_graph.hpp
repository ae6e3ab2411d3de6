#pragma once
// The comparison of a whole batch: every pair is computed once, a block of rows at a time, and only what
// grouping needs at any threshold from a floor up is kept, so memory grows with the documents and not with
// their square.
#include <cstddef>
#include <vector>

#include "tramelo/core/embed.hpp"
#include "tramelo/core/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// The graph of `vectors` (unit-length rows) down to `floor`. Documents in one of `same_texts` compare at
// exactly 1: the same text gives the same vector, whose cosine with itself may round to a hair under 1,
// and a threshold of 1 must group them. `watch` hears the work done, in thousandths, and can stop it between blocks.
SimilarityGraph build_similarity_graph(const Vectors& vectors, float floor,
                                       const std::vector<std::vector<std::size_t>>& same_texts = {},
                                       const WorkWatch& watch = {});

// A group at a threshold: its members in ascending order, and the mean similarity over all its pairs.
struct GraphGroup {
    std::vector<std::size_t> members;
    double average = 1.0;
};

// The groups at `threshold` (at or above the graph's floor), larger first, equal sizes by smallest member;
// single documents included, with an average of 1.
std::vector<GraphGroup> groups_at(const SimilarityGraph& graph, double threshold);

namespace detail {

// A maximum spanning forest of `edges` over n documents, strongest first (equal similarities by their
// documents' indices).
std::vector<SimilarityEdge> spanning_forest_of(std::vector<SimilarityEdge> edges, std::size_t n);

// The lowest common ancestor of two documents in the tree of merges that taking the forest's edges in
// order builds: the edge that first joins them.
class MergeTree {
public:
    MergeTree(std::size_t n, const std::vector<SimilarityEdge>& forest);
    // The index of the forest edge that first joins a and b, which must be joined by the forest.
    std::size_t first_joining_edge(std::size_t a, std::size_t b) const;

private:
    std::size_t n_;
    std::vector<std::uint32_t> first_visit_;       // by node: its first place in the tour
    std::vector<std::vector<std::uint32_t>> min_;  // min_[k][i]: the shallowest node of tour[i .. i + 2^k)
    std::vector<std::uint32_t> depth_;
};

}  // namespace detail

}  // namespace tramelo::core
