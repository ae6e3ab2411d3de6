#pragma once
// The reader for PDF files: the text of every page, pages separated by form feeds ("\f").
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is not a
// PDF it can read.
std::string extract_pdf(const std::filesystem::path& path);
// The same with the dates of its Info dictionary (ModDate, CreationDate), or of its XMP metadata where the
// Info lacks one, absent where neither can be read.
Extracted read_pdf(const std::filesystem::path& path);

namespace detail {

// MuPDF may hold at most this much memory for one PDF; beyond it the file is reported as unreadable.
inline constexpr std::size_t MAX_PDF_MEMORY_BYTES = std::size_t{1} << 30;

// The reader's work on bytes already in memory (also the fuzzer's entry point).
std::string pdf_text_from_bytes(std::string_view bytes, std::size_t max_memory = MAX_PDF_MEMORY_BYTES);
Extracted pdf_from_bytes(std::string_view bytes, std::size_t max_memory = MAX_PDF_MEMORY_BYTES);

}  // namespace detail

}  // namespace tramelo::core
