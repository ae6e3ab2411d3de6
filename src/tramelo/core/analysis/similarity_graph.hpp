#pragma once
// The comparison of a whole batch: every pair is computed once, a block of rows at a time, and only what
// grouping needs at any threshold from a floor up is kept, so memory grows with the documents and not with
// their square.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/analysis/similarity.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// The graph of `vectors` (unit-length rows) down to `floor`, which it takes over and lets go of as it reads
// them (pass a copy to keep them). Documents in one of `same_texts` compare at
// exactly 1: the same text gives the same vector, whose cosine with itself may round to a hair under 1,
// and a threshold of 1 must group them. `watch` hears the work done, in thousandths, and can stop it between
// blocks.
SimilarityGraph build_similarity_graph(Vectors vectors, float floor,
                                       const std::vector<std::vector<std::size_t>>& same_texts = {},
                                       const WorkWatch& watch = {});

// A group at a threshold: its members in ascending order, and the mean similarity over all its pairs.
struct GraphGroup {
    std::vector<std::size_t> members;
    double average = 1.0;
    // False for a group that keeping documents apart cut out of a larger one along a line the graph's sums
    // do not follow: its average (left at 1) is then unknown, and so is a member's best pair inside it.
    bool average_known = true;
};

// Two documents that no group may hold together.
using DocumentPair = std::pair<std::size_t, std::size_t>;

// The groups at `threshold` (at or above the graph's floor), larger first, equal sizes by smallest member;
// single documents included, with an average of 1.
//
// No group holds both documents of a pair in `apart`: where the forest would join them, the weakest of its
// edges between them is cut, and only that edge, so the rest of a chain around them stays grouped. The
// forest's edges are taken strongest first and one that would join a kept-apart pair is left out: that is
// the first edge to join the two, the weakest on their path.
std::vector<GraphGroup> groups_at(const SimilarityGraph& graph, double threshold,
                                  const std::vector<DocumentPair>& apart = {});

namespace detail {

// A maximum spanning forest of `edges` over n documents, strongest first (equal similarities by their
// documents' indices).
std::vector<SimilarityEdge> spanning_forest_of(std::vector<SimilarityEdge> edges, std::size_t n);

// By forest edge (strongest first, at most n - 1): the sum of the similarities of the pairs of documents it
// is the first to join, from the rows `kernel` holds; the edge's own pair counts with its value in the
// forest, and documents of one class in `class_of` (empty for none) at exactly 1. `step` hears the work done
// and its total after each edge.
std::vector<SimilaritySum> joined_pair_sums(
    const SimilarityKernel& kernel, const std::vector<SimilarityEdge>& forest,
    const std::vector<std::int32_t>& class_of,
    const std::function<void(std::size_t done, std::size_t total)>& step);

}  // namespace detail

}  // namespace tramelo::core
