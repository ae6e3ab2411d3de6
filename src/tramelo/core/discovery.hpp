#pragma once
// Lists the documents of a folder that an analysis will read. Reads no file contents.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tramelo::core {

inline constexpr std::array<std::string_view, 4> SUPPORTED_EXTENSIONS = {".pdf", ".docx", ".txt", ".md"};

// Throws NotAFolderError when `folder` is not an existing folder, FileSystemError on other failures.
std::vector<std::filesystem::path> discover_documents(const std::filesystem::path& folder,
                                                      bool recursive = false);

}  // namespace tramelo::core
