#pragma once
// A whole analysis of one folder, and re-grouping of a finished analysis at another threshold.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

inline constexpr double DEFAULT_THRESHOLD = 0.9;
// The lowest threshold a finished analysis can be re-grouped at; an analysis at a lower threshold keeps
// what its own threshold needs.
inline constexpr double LOWEST_REGROUP_THRESHOLD = 0.5;
// The highest threshold offered for re-grouping: at 1.0 only identical texts would stay together, which the
// clone marks show already.
inline constexpr double HIGHEST_REGROUP_THRESHOLD = 0.99;

// The steps of an analysis, in the order they are reported. What each is called on screen is the front
// ends' business (phase_text).
enum class Phase { discovering, extracting, comparing, done };

// What an analysis reports to: the step, how many items of it are done, and how many there are.
using ProgressFn = StepWatch<Phase>::Progress;

struct AnalyzeOptions {
    bool recursive = false;
    bool prefer_semantic = true;
    // An engine to use instead of choosing one; not owned.
    Embedder* embedder = nullptr;
    // How many threads read documents at once; 0 for one per core.
    unsigned max_readers = 0;
    // Its progress is called from the thread that called analyze, never from two threads at once; while
    // documents are read it counts those done, from 0 up to all of them. When a stop is requested the
    // analysis ends with CancelledError once the documents being read are done, or at the next comparison
    // step, so a window can let the user give up on a large folder.
    StepWatch<Phase> watch;
    // Contents the user said are not versions of each other (apart_marks.hpp loads them for a folder): no
    // group holds two of them, at this threshold or any the result is re-grouped at.
    std::vector<ApartPair> kept_apart;
};

inline constexpr const char* EMPTY_DOCUMENT_MESSAGE = "documento vacío o sin texto extraíble";

AnalysisResult analyze(const std::filesystem::path& folder, double threshold = DEFAULT_THRESHOLD,
                       const AnalyzeOptions& options = {});

inline constexpr const char* REGROUP_UNAVAILABLE_MESSAGE =
    "no se puede volver a agrupar: la carpeta ya se organizó; analízala de nuevo";

inline constexpr const char* REGROUP_BELOW_FLOOR_MESSAGE =
    "no se puede agrupar con un parecido tan bajo sin volver a analizar la carpeta";

// Groups the analysed documents again at another threshold, in place, keeping apart what the analysis kept
// apart; throws InvalidValueError with
// REGROUP_UNAVAILABLE_MESSAGE when the result no longer carries its similarities, and with
// REGROUP_BELOW_FLOOR_MESSAGE below what they were kept for.
AnalysisResult& regroup(AnalysisResult& result, double threshold);

namespace detail {
// Groups the readable documents at `threshold`, keeping apart the pairs of `result.kept_apart`.
void apply_grouping(AnalysisResult& result, const std::vector<DocumentPtr>& readable, const SimilarityGraph& graph,
                    double threshold);
void mark_clones(const std::vector<DocumentPtr>& members);
// The indices of the texts that are equal, in sets of two or more.
std::vector<std::vector<std::size_t>> same_texts(const std::vector<std::string>& texts);
}  // namespace detail

}  // namespace tramelo::core
