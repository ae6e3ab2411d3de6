#pragma once
// The reader for plain-text and Markdown files: bytes in an unknown encoding to UTF-8 text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read; every file has some decoding.
std::string extract_plain(const std::filesystem::path& path);
// The same as a reader's yield: plain text keeps no dates of its own.
Extracted read_plain(const std::filesystem::path& path);

namespace detail {

// The three decodings are tried in order: the bytes as they are when they are valid UTF-8, then
// Windows-1252, then UTF-8 with each ill-formed part replaced (utf8::repair), which always succeeds.
// Windows-1252 fails only on the five bytes it leaves unassigned.
std::optional<std::string> decode_windows_1252(std::string_view bytes);
// The first of the three that succeeds.
std::string decode_plain(std::string_view bytes);

}  // namespace detail

}  // namespace tramelo::core
