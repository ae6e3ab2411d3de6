#pragma once
// The reader for Word documents (DOCX): the visible text of the body's paragraphs, then of its tables.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is not a
// DOCX it can read.
std::string extract_docx(const std::filesystem::path& path);

namespace detail {

// A DOCX whose document.xml unpacks to more than this is refused, so a zip bomb cannot exhaust memory.
inline constexpr std::size_t MAX_DOCX_XML_BYTES = std::size_t{256} << 20;

// The reader's work on bytes already in memory (also the fuzzer's entry points): the whole file, or only
// its word/document.xml.
std::string docx_text_from_bytes(std::string_view bytes, std::size_t max_xml_bytes = MAX_DOCX_XML_BYTES);
std::string docx_text_from_xml(std::string_view document_xml);

}  // namespace detail

}  // namespace tramelo::core
