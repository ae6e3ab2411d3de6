#pragma once
// The reader for OpenDocument text (ODT, and OTT templates): the visible text of content.xml's paragraphs,
// headings and lists, then of its tables, as the DOCX reader reads their counterparts, so that a document
// saved in both formats reads the same.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is not an
// ODT it can read. The dates come from meta.xml; a damaged or missing meta.xml costs the dates, never the
// text.
Extracted read_odt(const std::filesystem::path& path);

namespace detail {

// An ODT whose content.xml unpacks to more than this is refused, as a DOCX's document.xml is.
inline constexpr std::size_t MAX_ODT_XML_BYTES = std::size_t{256} << 20;
// meta.xml and the manifest hold a few short elements; larger ones are not read.
inline constexpr std::size_t MAX_ODT_SIDE_XML_BYTES = std::size_t{1} << 20;

// The reader's work on bytes already in memory (also the fuzzer's entry points): the whole file, or only
// its content.xml.
Extracted odt_from_bytes(std::string_view bytes, std::size_t max_xml_bytes = MAX_ODT_XML_BYTES);
std::string odt_text_from_xml(std::string_view content_xml);
// The dates of a meta.xml: dc:date (last saved) and meta:creation-date, whatever prefixes it binds.
DocumentDates odt_dates_from_meta_xml(std::string_view meta_xml);

}  // namespace detail

}  // namespace tramelo::core
