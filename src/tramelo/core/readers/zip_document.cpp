/*
 * Turns a document held in memory into a read-only libzip archive and reads its entries under a
 * size cap, with Spanish messages that name the document's kind. open_zip_document comes first;
 * its archive, together with an index from locate_zip_entry, feeds read_zip_entry, the one that
 * throws on every failure, while read_small_zip_entry finds its own entry and answers nothing
 * instead of throwing. Neither reader trusts the size the archive declares: both count the bytes
 * they actually unpack.
 */
#include "tramelo/core/readers/zip_document.hpp"

#include <algorithm>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core::detail {

namespace {

// Joins the three pieces, so that sentence("el ", "DOCX", " está vacío") gives "el DOCX está
// vacío".
std::string sentence(std::string_view before, std::string_view kind, std::string_view after) {
    std::string out(before);
    out.append(kind).append(after);
    return out;
}

}  // namespace

ZipArchiveHandle open_zip_document(std::string_view bytes, std::string_view kind) {
    if (bytes.empty()) {
        throw Error(sentence("el ", kind, " está vacío"));
    }
    zip_error_t error;
    zip_error_init(&error);
    // The last-but-one argument of 0 tells libzip not to free the buffer, so it stays owned by the
    // caller and must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw Error(sentence("no hay memoria suficiente para leer el ", kind, ""));
    }
    // When the open fails, the source stays the caller's and is freed below; on success the
    // archive takes it over.
    ZipArchiveHandle za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        const int code = zip_error_code_zip(&error);
        // The library's text is copied before zip_error_fini releases the error's storage.
        const std::string said = std::string("libzip: ") + zip_error_strerror(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        switch (code) {
            case ZIP_ER_NOZIP:
                throw Error(sentence("no es un archivo ", kind, " válido (no es un ZIP)"), said);
            case ZIP_ER_MEMORY:
                throw Error(sentence("no hay memoria suficiente para leer el ", kind, ""), said);
            case ZIP_ER_MULTIDISK:
                throw Error(sentence("no es un archivo ", kind, " válido (ZIP en varias partes)"), said);
            default:
                throw Error(sentence("no es un archivo ", kind, " válido (ZIP dañado)"), said);
        }
    }
    zip_error_fini(&error);
    return za;
}

zip_int64_t locate_zip_entry(zip_t* za, const char* name) {
    const zip_int64_t index = zip_name_locate(za, name, 0);
    // The exact match is tried first, so an entry whose name differs only in letter case is chosen
    // only when no exact one exists.
    return index >= 0 ? index : zip_name_locate(za, name, ZIP_FL_NOCASE);
}

std::string read_zip_entry(zip_t* za, zip_int64_t index, const char* name, std::size_t max_bytes,
                           std::string_view kind) {
    const std::string too_large = sentence("el ", kind, " es demasiado grande al descomprimirlo");
    const std::string damaged = sentence("el ", kind, " está dañado y no se puede leer");
    const auto idx = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    zip_stat_init(&st);
    // This is only an early refusal when the header already admits too much. A failed stat or an
    // unknown size falls through to the loop, which enforces the cap on the real bytes.
    if (zip_stat_index(za, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > max_bytes) {
        throw Error(too_large);
    }
    ZipFileHandle file(zip_fopen_index(za, idx, 0));
    if (!file) {
        switch (zip_error_code_zip(zip_get_error(za))) {
            case ZIP_ER_NOPASSWD:
            case ZIP_ER_WRONGPASSWD:
            case ZIP_ER_ENCRNOTSUPP:
                throw Error(sentence("el ", kind, " está protegido con contraseña y no se puede leer"));
            case ZIP_ER_COMPNOTSUPP:
                throw Error(sentence("el ", kind, " está comprimido de una forma que Tramelo no sabe leer"));
            case ZIP_ER_MEMORY:
                throw Error(sentence("no hay memoria suficiente para leer el ", kind, ""));
            default:
                throw Error(damaged + " (no se puede abrir " + name + ")");
        }
    }
    // The declared size may lie: read in chunks and stop as soon as the real size passes the cap.
    std::string data;
    if ((st.valid & ZIP_STAT_SIZE) != 0) {
        // The reservation is held to 16 MiB (16 << 20 bytes), so a header that claims a huge size
        // cannot force a huge allocation before anything is read.
        data.reserve(std::min<std::size_t>(st.size, std::size_t{16} << 20));
    }
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            throw Error(damaged + " (no se puede descomprimir " + name + ")");
        }
        if (n == 0) {
            break;
        }
        // The check comes before the append, so the string never grows past the cap: with a cap of
        // 100, 90 bytes held and a chunk of 20, 110 > 100 throws.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
            throw Error(too_large);
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
}

// Any failure here, from a missing entry to a damaged one, gives nullopt rather than an Error.
std::optional<std::string> read_small_zip_entry(zip_t* za, const char* name, std::size_t max_bytes) {
    const zip_int64_t index = locate_zip_entry(za, name);
    if (index < 0) {
        return std::nullopt;
    }
    ZipFileHandle file(zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        return std::nullopt;
    }
    // The declared size may lie: read one byte past the cap to know it was passed.
    std::string data(max_bytes + 1, '\0');
    std::size_t size = 0;
    while (size < data.size()) {
        const zip_int64_t n = zip_fread(file.get(), data.data() + size, data.size() - size);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    // Only an entry longer than the cap can fill the extra byte. With a cap of 4, a 10-byte entry
    // stops at 5 bytes and is refused, while a 4-byte entry ends when zip_fread returns 0 and is
    // kept.
    if (size > max_bytes) {
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

}  // namespace tramelo::core::detail
