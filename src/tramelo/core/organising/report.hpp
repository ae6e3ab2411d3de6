#pragma once
// The JSON record of what an execution did, left in the output folder.
#include <filesystem>
#include <optional>
#include <string>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// The report's text: every done, skipped and failed move and every removed folder.
std::string report_text(const OrganizePlan& plan, const OrganizeResult& result);

struct WrittenReport {
    std::filesystem::path path;
    // The dated name the report it replaced is kept under, when there was one.
    std::optional<std::filesystem::path> previous;
};

// Writes the report into the plan's output folder (created if needed), replacing the previous one as a
// whole, which keeps a dated name of its own. Throws FileSystemError when it cannot be written.
WrittenReport write_report(const OrganizePlan& plan, const OrganizeResult& result);

// When an organisation last left its report in `output_dir`, by the report's own time of writing; nothing
// when the folder holds no report (never organised, or its report was taken away).
std::optional<LocalDateTime> last_organised(const std::filesystem::path& output_dir);

}  // namespace tramelo::core
