#pragma once
// The reader for RTF documents: the text of the body's paragraphs, \uN characters and \'hh bytes in the
// code page the document declares (\ansicpg), with the groups that hold no text (font and colour tables,
// pictures, headers, notes, field instructions, \* destinations) left out. A parser of its own, bounded in
// nesting and linear in time.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is not an
// RTF document. The dates are the \info group's \revtim and \creatim, where it has them.
Extracted read_rtf(const std::filesystem::path& path);

namespace detail {

// Groups nested deeper than this are read as text-less: no real document comes near it, and it bounds the
// state kept per group.
inline constexpr std::size_t MAX_RTF_NESTING = 1024;

// The whole reader on bytes in memory (also the fuzzer's entry point).
Extracted rtf_from_bytes(std::string_view bytes);

}  // namespace detail

}  // namespace tramelo::core
