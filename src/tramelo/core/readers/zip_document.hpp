#pragma once
// What the readers of zipped documents (DOCX, ODT) share: opening the archive from memory and reading one
// part of it within a cap, however the archive lies about its sizes, with Spanish messages that name the
// kind of document ("DOCX", "ODT").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/util/zip_handles.hpp"

namespace tramelo::core::detail {

// Opens `bytes` (which must outlive the archive) as a ZIP; throws Error when it is empty or no ZIP.
ZipArchiveHandle open_zip_document(std::string_view bytes, std::string_view kind);

// The index of entry `name`, matched exactly first and then ignoring case; negative when there is none.
zip_int64_t locate_zip_entry(zip_t* za, const char* name);

// The whole entry at `index`; throws Error when it unpacks to more than `max_bytes`, is encrypted,
// compressed in a way libzip cannot undo or damaged.
std::string read_zip_entry(zip_t* za, zip_int64_t index, const char* name, std::size_t max_bytes,
                           std::string_view kind);

// A small side part (properties, a manifest): nothing when it is missing, unreadable or larger than
// `max_bytes`, since losing it costs only what it adds to the text.
std::optional<std::string> read_small_zip_entry(zip_t* za, const char* name, std::size_t max_bytes);

}  // namespace tramelo::core::detail
