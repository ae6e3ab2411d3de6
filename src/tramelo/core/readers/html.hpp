#pragma once
// The reader for web pages (HTML, HTM): the text a browser shows, block elements as paragraphs, in the
// character set the page declares. A tokenizer of its own, bounded in nesting and linear in time, rather
// than a full HTML parser: reading text needs no tree.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"

namespace tramelo::core {

// Throws FileSystemError when the file cannot be read and Error, with a Spanish message, when it is no web
// page at all (a binary file under an .html name).
Extracted read_html(const std::filesystem::path& path);

namespace detail {

// Open elements followed deeper than this are still read, but their end no longer found: no real page
// comes near it, and it bounds the memory and the time an end tag may take.
inline constexpr std::size_t MAX_HTML_NESTING = 1024;

// The character set a page declares: a byte order mark, then <meta charset>, <meta http-equiv
// content="...; charset=..."> or an XML declaration's encoding within the page's first kilobytes; absent
// when it declares none.
std::optional<std::string> declared_html_charset(std::string_view bytes);
// The page's bytes as UTF-8: in the declared character set when ICU knows it, else as a plain-text file is
// read (UTF-8, then Windows-1252), which is also what a page that claims UTF-8 and is not gets.
std::string decode_html(std::string_view bytes);
// The visible text of a page already in UTF-8, one paragraph a line (also the fuzzer's entry point).
std::string html_text(std::string_view html);
// The whole reader on bytes in memory.
std::string html_text_from_bytes(std::string_view bytes);

}  // namespace detail

}  // namespace tramelo::core
