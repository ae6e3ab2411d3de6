#pragma once
// Raw text of a PDF, DOCX, plain-text or Markdown file, one reader per kind chosen by extension.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tramelo::core {

// Throws InvalidValueError "Formato no soportado: {extension}" for an extension without reader, or
// whatever the reader throws.
std::string extract_text(const std::filesystem::path& path);
std::string extract_docx(const std::filesystem::path& path);
std::string extract_pdf(const std::filesystem::path& path);
std::string extract_plain(const std::filesystem::path& path);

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

// A DOCX whose document.xml unpacks to more than this is refused, so a zip bomb cannot exhaust memory.
inline constexpr std::size_t MAX_DOCX_XML_BYTES = std::size_t{256} << 20;
// MuPDF may hold at most this much memory for one PDF; beyond it the file is reported as unreadable.
inline constexpr std::size_t MAX_PDF_MEMORY_BYTES = std::size_t{1} << 30;

// The whole file as bytes; throws FileSystemError with a Spanish message.
std::string read_file_bytes(const std::filesystem::path& path);

// The three decodings of a plain-text file, in the order they are tried.
bool is_valid_utf8(std::string_view bytes);
std::optional<std::string> decode_windows_1252(std::string_view bytes);
std::string decode_utf8_replacing(std::string_view bytes);
// The first of the three that succeeds.
std::string decode_plain(std::string_view bytes);

// The readers' work on bytes already in memory (also the fuzzers' entry points).
std::string docx_text_from_bytes(std::string_view bytes, std::size_t max_xml_bytes = MAX_DOCX_XML_BYTES);
std::string docx_text_from_xml(std::string_view document_xml);
std::string pdf_text_from_bytes(std::string_view bytes, std::size_t max_memory = MAX_PDF_MEMORY_BYTES);

}  // namespace detail

}  // namespace tramelo::core
