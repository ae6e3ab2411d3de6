#pragma once
// Raw text of a PDF, DOCX, ODT (or OTT), RTF, HTML, plain-text or Markdown file, one reader per kind chosen
// by extension.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"
#include "tramelo/core/readers/docx.hpp"
#include "tramelo/core/readers/html.hpp"
#include "tramelo/core/readers/odt.hpp"
#include "tramelo/core/readers/pdf.hpp"
#include "tramelo/core/readers/plain_text.hpp"
#include "tramelo/core/readers/rtf.hpp"

namespace tramelo::core {

// Throws InvalidValueError "Formato no soportado: {extension}" for an extension without reader, or
// whatever the reader throws.
std::string extract_text(const std::filesystem::path& path);
// The same, with the dates the document keeps inside itself.
Extracted extract_document(const std::filesystem::path& path);

namespace detail {

using Reader = Extracted (*)(const std::filesystem::path&);

struct ReaderEntry {
    std::string_view extension;  // lower case, with its dot
    Reader reader;
};

// The reader table, keyed by lower-case extension.
inline constexpr std::array<ReaderEntry, 9> READERS{{
    {".docx", &read_docx},
    {".odt", &read_odt},
    {".ott", &read_odt},
    {".rtf", &read_rtf},
    {".html", &read_html},
    {".htm", &read_html},
    {".pdf", &read_pdf},
    {".txt", &read_plain},
    {".md", &read_plain},
}};

}  // namespace detail

}  // namespace tramelo::core
