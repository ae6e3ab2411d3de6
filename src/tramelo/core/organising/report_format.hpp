#pragma once
// The words and shapes that the report, the journal of a run in progress and the undo that reads them all
// share, so a file written by one is always understood by the others. Private to the core.
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A name the file system holds is any bytes, and one that is not valid UTF-8 (a name written under another
// encoding) reads as replacement characters in JSON text, which name nothing on disk. Such a path keeps its
// readable text under `key` and its exact bytes, in base64, under `key` + BYTES_SUFFIX; a path that is valid
// UTF-8 gets no second key, so ordinary records read as they always did.
inline constexpr std::string_view BYTES_SUFFIX = "_b64";
void put_bytes(json& object, const std::string& key, const std::string& bytes);
inline void put_path(json& object, const std::string& key, const std::filesystem::path& p) {
    put_bytes(object, key, p.native());
}
// A list of paths: the readable texts under `key` and, when one of them is not valid UTF-8, a list of the
// same length under `key` + BYTES_SUFFIX holding the exact bytes of those (null for the others).
void put_path_list(json& object, const std::string& key, const std::vector<std::filesystem::path>& paths);

// The bytes recorded under `key`, exactly: from `key` + BYTES_SUFFIX when the writer left it, else from the
// text. Nothing when the key is missing or is not text; throws std::invalid_argument when the exact bytes
// are not valid base64.
std::optional<std::string> bytes_member(const json& object, const std::string& key);
// The paths of a list written by put_path_list (nothing when `key` is not a list; entries that are not
// text are passed over). Throws std::invalid_argument as bytes_member does.
std::optional<std::vector<std::filesystem::path>> path_list_member(const json& object, const std::string& key);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The report keeps the words earlier reports used, so tools that read them keep working.
std::string mode_word(TransferMode mode);
std::optional<TransferMode> mode_from_word(std::string_view word);

// One carried-out move: where from, where to, its group, what it held, and what a moved link said.
json done_entry(const Move& move);

// Serialised without failing on a file name that is not valid UTF-8 (replacement characters instead).
std::string dump(const json& j, int indent);

}  // namespace tramelo::core::report_format
