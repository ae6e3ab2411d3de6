#pragma once
// Guards that keep the tool local and harmless: offline switches, size limits and path checks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tramelo::core {

inline constexpr std::uintmax_t MAX_FILE_BYTES = 104857600;  // 100 MiB
// How a refused file is described, wherever it is named: when it is read and when the search passes it over.
inline constexpr const char* TOO_LARGE_MESSAGE = "supera el tamaño máximo de 100 MiB";
static_assert(MAX_FILE_BYTES == 100u * 1024u * 1024u, "TOO_LARGE_MESSAGE names the limit");
inline constexpr const char* NOT_A_REGULAR_FILE_MESSAGE = "no es un archivo normal";
inline constexpr std::size_t MAX_TEXT_CHARS = 2000000;

namespace detail {
inline constexpr std::array<std::string_view, 10> FORBIDDEN_ROOTS = {
    "/System",
    "/bin",
    "/usr",
    "/etc",
    "/Library",
    "/private/etc",
    "C:\\Windows",
    "C:\\Program Files",
    "C:\\Program Files (x86)",
    "C:\\ProgramData",
};
inline constexpr std::array<std::string_view, 4> WINDOWS_ROOT_VARS = {"SystemRoot", "ProgramFiles",
                                                                      "ProgramFiles(x86)", "ProgramData"};
inline constexpr std::array<std::string_view, 3> OFFLINE_SWITCHES = {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE",
                                                                     "HF_HUB_DISABLE_TELEMETRY"};

// The protected folders, built afresh at every call so the current environment counts.
std::vector<std::filesystem::path> forbidden_roots();
// True when `p` is the root of its file system (on Windows, of a drive or a network share).
bool is_filesystem_root(const std::filesystem::path& p);
}  // namespace detail

// Sets each offline switch to "1" unless it is already present (whatever its value).
void enforce_offline() noexcept;
// Removes the two switches that forbid downloads; telemetry stays off.
void allow_model_download() noexcept;

bool is_safe_size(const std::filesystem::path& path) noexcept;
bool is_within(const std::filesystem::path& base, const std::filesystem::path& candidate) noexcept;
bool is_safe_source(const std::filesystem::path& path, const std::filesystem::path& root) noexcept;

// Throws InvalidValueError for the file-system root or a protected folder; FileSystemError when the path
// cannot be resolved.
// Throws InvalidValueError when the output folder `base_dir` is a symbolic link (to anywhere): whatever
// Tramelo wrote there, or undid from there, would be in the folder the link leads to.
void assert_safe_destination(const std::filesystem::path& base_dir);
void assert_output_folder_not_a_link(const std::filesystem::path& base_dir);

}  // namespace tramelo::core
