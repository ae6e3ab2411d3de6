#pragma once
// The result of an analysis as one JSON document, for scripts.
#include <string>

#include "tramelo/core/records/models.hpp"

namespace tramelo::cli {

// The folder, the threshold, the engine, the groups with their members, the unpaired and the unreadable
// documents, and what the search passed over; absent values are null. Ends with a line break.
std::string render_json(const core::AnalysisResult& result);

}  // namespace tramelo::cli
