#pragma once
// Lists the documents of a folder that an analysis will read, and names what it had to pass over. Reads no
// file contents.
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

inline constexpr std::array<std::string_view, 9> SUPPORTED_EXTENSIONS = {
    ".pdf", ".docx", ".odt", ".ott", ".rtf", ".html", ".htm", ".txt", ".md"};

struct Discovery {
    // The documents to read, in path order (path_less).
    std::vector<std::filesystem::path> documents;
    // What could have held documents but was passed over, with why, in path order.
    std::vector<SkippedPath> skipped;
};

// Throws NotAFolderError when `folder` is not an existing folder, FileSystemError when it, or one of its
// subfolders, cannot be listed for a reason other than those a subfolder is skipped for.
Discovery discover_documents(const std::filesystem::path& folder, bool recursive = false);

namespace detail {
// As above; `before_listing` is called with each subfolder just before it is opened, so that a test can
// take it away at the moment only a real race would.
Discovery discover_documents(const std::filesystem::path& folder, bool recursive,
                             const std::function<void(const std::filesystem::path&)>& before_listing);
}  // namespace detail

}  // namespace tramelo::core
