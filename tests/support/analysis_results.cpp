/*
 * Builds analysis results by hand for tests. doc creates one document under "/carpeta", and
 * group_of and result_with assemble documents into groups and results. skipping_files appends
 * skipped paths to a finished result.
 */
#include "support/analysis_results.hpp"

#include <memory>
#include <utility>

namespace tramelo::testing {

core::DocumentPtr doc(const DocFields& fields) {
    auto d = std::make_shared<core::Document>();
    d->path = std::filesystem::path("/carpeta") / fields.name;
    // A document carrying an error gets empty text, and every other document gets the same
    // placeholder text.
    d->text = fields.error ? "" : "texto";
    d->similarity = fields.similarity;
    d->clone_of = fields.clone_of;
    d->saved_at = fields.saved_at;
    d->error = fields.error;
    return d;
}

core::Group group_of(const std::string& prefix, int n, int clones) {
    core::Group g;
    g.label = prefix;
    g.avg_similarity = 0.95;
    for (int i = 0; i < n; ++i) {
        // Only indices 1..clones are clones of "{prefix}0.txt", and index 0 stays the original.
        // For example, n=4, clones=2 marks 1 and 2 but not 3; with clones >= n, every document
        // after the first is a clone.
        const bool clone = i > 0 && i <= clones;
        g.documents.push_back(doc({prefix + std::to_string(i) + ".txt", 0.95,
                                   clone ? std::optional<std::string>(prefix + "0.txt") : std::nullopt}));
    }
    return g;
}

core::AnalysisResult result_with(std::vector<core::Group> groups, int singletons, int unreadable, bool similarities,
                                 std::string backend) {
    core::AnalysisResult r;
    r.folder = "/carpeta";
    r.groups = std::move(groups);
    for (int i = 0; i < singletons; ++i) {
        r.singletons.push_back(doc({"suelto" + std::to_string(i) + ".md"}));
    }
    for (int i = 0; i < unreadable; ++i) {
        // Positional fields follow DocFields: name, similarity, clone_of, saved_at, and then the
        // error text.
        r.unreadable.push_back(doc({"roto" + std::to_string(i) + ".pdf", {}, {}, {}, "está dañado"}));
    }
    r.backend = std::move(backend);
    if (similarities) {
        // The similarity graph is set only when requested; otherwise the result keeps its
        // default-constructed graph.
        r.similarity_graph = core::SimilarityGraph{0.5f, {{0, 1, 1.0f}}, {core::SimilaritySum{}}, {1.0f, 1.0f}};
    }
    return r;
}

// Takes the result by value and returns the extended copy, so the caller's result is left
// untouched.
core::AnalysisResult skipping_files(core::AnalysisResult result, int n) {
    for (int i = 0; i < n; ++i) {
        result.skipped_paths.push_back(
            {"/carpeta/grande" + std::to_string(i) + ".txt", core::SkipReason::file_too_large});
    }
    return result;
}

}  // namespace tramelo::testing
