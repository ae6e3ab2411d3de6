#pragma once
// The whole-file read every document reader starts from, bounded by the size limit.
#include <filesystem>
#include <new>
#include <string>

#include "tramelo/core/errors.hpp"

namespace tramelo::core::detail {

// The whole file as bytes; throws FileSystemError with a Spanish message. Only regular files are read, and
// reading stops at the size limit however the file changed after it was listed.
std::string read_file_bytes(const std::filesystem::path& path);

// Runs one reader's work; a file too large for the memory left is one unreadable document, not the end of
// the analysis.
template <typename Read>
std::string within_memory(Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw Error("memoria insuficiente para leer el archivo");
    }
}

}  // namespace tramelo::core::detail
