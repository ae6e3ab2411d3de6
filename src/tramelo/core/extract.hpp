#pragma once
// Raw text of a PDF, DOCX, plain-text or Markdown file, one reader per kind chosen by extension.
#include <filesystem>
#include <string>

namespace tramelo::core {

// Throws InvalidValueError "Formato no soportado: {extension}" for an extension without reader, or
// whatever the reader throws.
std::string extract_text(const std::filesystem::path& path);
std::string extract_docx(const std::filesystem::path& path);
std::string extract_pdf(const std::filesystem::path& path);
std::string extract_plain(const std::filesystem::path& path);

}  // namespace tramelo::core
