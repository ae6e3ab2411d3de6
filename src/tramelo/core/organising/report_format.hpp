#pragma once
// The words and shapes that the report, the journal of a run in progress and the undo that reads them all
// share, so a file written by one is always understood by the others. Private to the core.
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core::report_format {

using json = nlohmann::ordered_json;

// Local time as the report writes it ("2026-12-14T10:05:00") and as file names carry it
// ("2026-12-14_10-05-00", without characters that some file systems refuse).
inline constexpr const char* TIME_FORMAT = "%Y-%m-%dT%H:%M:%S";
inline constexpr const char* NAME_TIME_FORMAT = "%Y-%m-%d_%H-%M-%S";
std::string local_time_text(std::time_t when, const char* format);

// Paths are written as UTF-8 text.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_text(const std::string& text);

// The report keeps the words earlier reports used, so tools that read them keep working.
std::string mode_word(TransferMode mode);
std::optional<TransferMode> mode_from_word(std::string_view word);

// One carried-out move: where from, where to, its group, what it held, and what a moved link said.
json done_entry(const Move& move);

// Serialised without failing on a file name that is not valid UTF-8 (replacement characters instead).
std::string dump(const json& j, int indent);

}  // namespace tramelo::core::report_format
