#pragma once
// Raw text of a PDF, DOCX, plain-text or Markdown file, one reader per kind chosen by extension.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "tramelo/core/readers/docx.hpp"
#include "tramelo/core/readers/pdf.hpp"
#include "tramelo/core/readers/plain_text.hpp"

namespace tramelo::core {

// Throws InvalidValueError "Formato no soportado: {extension}" for an extension without reader, or
// whatever the reader throws.
std::string extract_text(const std::filesystem::path& path);

namespace detail {

using Reader = std::string (*)(const std::filesystem::path&);

struct ReaderEntry {
    std::string_view extension;  // lower case, with its dot
    Reader reader;
};

// The reader table, keyed by lower-case extension.
inline constexpr std::array<ReaderEntry, 4> READERS{{
    {".docx", &extract_docx},
    {".pdf", &extract_pdf},
    {".txt", &extract_plain},
    {".md", &extract_plain},
}};

}  // namespace detail

}  // namespace tramelo::core
