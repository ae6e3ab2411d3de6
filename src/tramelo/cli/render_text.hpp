#pragma once
// The result of an analysis as plain text: what the window's result view shows, in the same words.
#include <string>

#include "tramelo/core/records/models.hpp"

namespace tramelo::cli {

// The chips, the engine line, the group cards, the loose card, the card of what the search passed over and
// the sentence of the confirmation bar; `include_ungrouped` as for core::summarize.
std::string render_text(const core::AnalysisResult& result, bool include_ungrouped = true);

}  // namespace tramelo::cli
