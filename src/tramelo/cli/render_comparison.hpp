#pragma once
// The comparison of two documents (--diff) as text for a person or as one JSON document for scripts.
#include <string>

#include "tramelo/core/analysis/comparison.hpp"

namespace tramelo::cli {

// The summary line, then each changed passage with a few words of context around it, removed words as
// [-así-] and added ones as {+así+}; `colour` also paints them red and green for a terminal. The texts
// are shown as terminal_text shows them. Ends with a line break.
std::string render_comparison_text(const core::Comparison& comparison, bool colour);

// {"a", "b", "similarity", "changes": [{"op", "text"}], "added_words", "removed_words"}, with the runs as
// the comparison gives them. Ends with a line break.
std::string render_comparison_json(const core::Comparison& comparison, const std::string& a, const std::string& b);

}  // namespace tramelo::cli
