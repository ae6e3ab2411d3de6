#pragma once
// The JSON record of what an execution did, left in the output folder.
#include <filesystem>
#include <string>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// The report's text: every done, skipped and failed move and every removed folder.
std::string report_text(const OrganizePlan& plan, const OrganizeResult& result);

// Writes the report into the plan's output folder (created if needed), replacing the previous one as a
// whole; its path. Throws FileSystemError when it cannot be written.
std::filesystem::path write_report(const OrganizePlan& plan, const OrganizeResult& result);

}  // namespace tramelo::core
