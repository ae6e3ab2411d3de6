#pragma once
// Writers of small but real DOCX, ODT, ZIP and PDF files, so tests make their documents instead of keeping
// binary fixtures.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tramelo::testing {

// ---- DOCX ----

// One body paragraph holding `text` in a single run (XML special characters are escaped).
std::string docx_paragraph(std::string_view text);
// A table, row by row, each cell holding one paragraph.
std::string docx_table(const std::vector<std::vector<std::string>>& rows);
// The complete word/document.xml around `body_xml` (the content of <w:body>), prefix "w".
std::string docx_document_xml(std::string_view body_xml);

// A DOCX whose body is the given paragraphs, in order.
void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs);
// A DOCX whose <w:body> holds `body_xml` verbatim (build it from docx_paragraph / docx_table or by hand).
void write_docx_body(const std::filesystem::path& path, std::string_view body_xml);
// A docProps/core.xml with the given dcterms:modified and dcterms:created, each left out when empty.
std::string docx_core_xml(std::string_view modified, std::string_view created = {});
// A DOCX of `paragraphs` that carries `core_xml` as its docProps/core.xml, verbatim.
void write_docx_with_core(const std::filesystem::path& path, const std::vector<std::string>& paragraphs,
                          std::string_view core_xml);

// ---- ODT ----

// One paragraph holding `text` (XML special characters are escaped).
std::string odt_paragraph(std::string_view text);
// A table, row by row, each cell holding one paragraph.
std::string odt_table(const std::vector<std::vector<std::string>>& rows);
// The complete content.xml around `body_xml` (the content of <office:text>), usual prefixes.
std::string odt_content_xml(std::string_view body_xml);
// A meta.xml with the given dc:date and meta:creation-date, each left out when empty.
std::string odt_meta_xml(std::string_view modified, std::string_view created = {});
// An ODT (mimetype, manifest, content.xml) whose <office:text> holds `body_xml` verbatim, with `meta_xml`
// as its meta.xml unless empty.
void write_odt(const std::filesystem::path& path, std::string_view body_xml, std::string_view meta_xml = {});

// ---- ZIP ----

struct ZipEntry {
    std::string name;
    std::string data;
};
// A ZIP archive with the given entries, deflated at `level` (1..9; 0 stores them).
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, int level = 6);
// Rewrites the uncompressed size of every entry in a ZIP's headers, as a forged archive would.
void forge_uncompressed_sizes(std::string& zip, std::uint32_t size);

// ---- PDF ----

// An A4 PDF with one page per entry; each page shows its text in 12-point Helvetica, one line per "\n".
// Text is written in WinAnsi, so keep it to Latin-1 letters. A non-empty `user_password` encrypts the
// file with AES-256, so it cannot be opened without it.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages,
               std::string_view user_password = {});
// The same with each page's raw content stream given as is (font /F1 is Helvetica), for pages without
// text, text outside the page or other drawing.
void write_pdf_content(const std::filesystem::path& path, const std::vector<std::string>& content_streams,
                       std::string_view user_password = {});
// A PDF of `pages` whose Info holds ModDate and CreationDate as given (PDF dates, or anything), each left
// out when empty.
void write_pdf_dated(const std::filesystem::path& path, const std::vector<std::string>& pages,
                     std::string_view mod_date, std::string_view creation_date = {});

// ---- model weights ----

// The bytes of a safetensors file: the JSON header's length as 8 little-endian bytes, the header, the data.
std::string safetensors_bytes(const std::string& header, const std::string& data);

}  // namespace tramelo::testing
