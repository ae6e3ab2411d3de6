#pragma once
// The reader for Word documents (DOCX): the visible text of the body's paragraphs, then of its tables.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is not a
// DOCX it can read.
std::string extract_docx(const std::filesystem::path& path);
// The same with the dates of its core properties (docProps/core.xml), absent where they cannot be read: a
// damaged or missing core.xml costs the dates, never the text.
Extracted read_docx(const std::filesystem::path& path);

namespace detail {

// A DOCX whose document.xml unpacks to more than this is refused, so a zip bomb cannot exhaust memory.
inline constexpr std::size_t MAX_DOCX_XML_BYTES = std::size_t{256} << 20;
// The core properties hold a few short elements; one larger than this is not read.
inline constexpr std::size_t MAX_DOCX_CORE_XML_BYTES = std::size_t{64} << 10;

// The reader's work on bytes already in memory (also the fuzzer's entry points): the whole file, or only
// its word/document.xml.
std::string docx_text_from_bytes(std::string_view bytes, std::size_t max_xml_bytes = MAX_DOCX_XML_BYTES);
std::string docx_text_from_xml(std::string_view document_xml);
Extracted docx_from_bytes(std::string_view bytes, std::size_t max_xml_bytes = MAX_DOCX_XML_BYTES);
// The dates of a core.xml: dcterms:modified and dcterms:created, whatever prefixes it binds.
DocumentDates docx_dates_from_core_xml(std::string_view core_xml);

}  // namespace detail

}  // namespace tramelo::core
