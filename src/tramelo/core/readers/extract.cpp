/*
 * Chooses a reader by the path's extension, lower-cased in ASCII, from the READERS table. The
 * first matching entry reads the file, and extract_text keeps only its text.
 */
#include "tramelo/core/readers/extract.hpp"

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

std::string extract_text(const std::filesystem::path& path) {
    return extract_document(path).text;
}

Extracted extract_document(const std::filesystem::path& path) {
    const std::string extension = extension_of(path);
    const std::string key = ascii_lower(extension);
    for (const detail::ReaderEntry& entry : detail::READERS) {
        if (entry.extension == key) {
            return entry.reader(path);
        }
    }
    // The message quotes the extension as written.
    throw InvalidValueError("Formato no soportado: " + extension);
}

}  // namespace tramelo::core
