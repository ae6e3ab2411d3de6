#include "tramelo/core/extract.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tramelo/core/errors.hpp"
#include "tramelo/core/paths.hpp"
#include "tramelo/core/safety.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------
// Reading files

namespace {

std::string os_reason(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "el archivo no existe";
        case EACCES:
        case EPERM:
            return "permiso denegado";
        case EISDIR:
            return "es una carpeta";
        case ENAMETOOLONG:
            return "la ruta es demasiado larga";
        case ELOOP:
            return "demasiados enlaces simbólicos";
        case EIO:
            return "error de entrada/salida";
        case ENOMEM:
            return "memoria insuficiente";
        default:
            return std::generic_category().message(err);
    }
}

[[noreturn]] void throw_too_large() {
    throw FileSystemError("no se pudo leer el archivo: supera el tamaño máximo de 100 MiB");
}

[[noreturn]] void throw_os_error(int err) {
    throw FileSystemError("no se pudo leer el archivo: " + os_reason(err));
}

#ifndef _WIN32
using files::Fd;
#endif

}  // namespace

namespace detail {

std::string read_file_bytes(const fs::path& path) {
    std::string data;
#ifndef _WIN32
    // Non-blocking open, so that a FIFO given by mistake cannot hang the analysis; only regular files are
    // read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw_os_error(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        throw_os_error(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError("no se pudo leer el archivo: no es un archivo normal");
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // Discovery only lists files up to the size limit, but a file can be replaced or keep growing after
    // that; reading stops at the limit so memory stays bounded whatever happens on disk.
    if (static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0)) > MAX_FILE_BYTES) {
        throw_too_large();
    }
    // The size is only a hint: the file may change while it is read.
    data.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_os_error(errno);
        }
        if (n == 0) {
            break;
        }
        if (data.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) {
            throw_too_large();
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!f) {
        throw_os_error(errno);
    }
    char chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        if (data.size() + n > MAX_FILE_BYTES) {
            throw_too_large();
        }
        data.append(chunk, n);
        if (n < sizeof chunk) {
            if (std::ferror(f.get())) {
                throw_os_error(errno ? errno : EIO);
            }
            break;
        }
    }
#endif
    return data;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Plain text decodings

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when there is none; then `bad` is the
// length of the maximal ill-formed subpart, which is what one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
    const unsigned char b = s[i];
    if (b < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b == 0xE0) {
        need = 2;
        lo = 0xA0;  // no overlong three-byte forms
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need = 2;
    } else if (b == 0xED) {
        need = 2;
        hi = 0x9F;  // no encoded surrogates
    } else if (b == 0xF0) {
        need = 3;
        lo = 0x90;  // no overlong four-byte forms
    } else if (b >= 0xF1 && b <= 0xF3) {
        need = 3;
    } else if (b == 0xF4) {
        need = 3;
        hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) {
            bad = k;
            return 0;
        }
        const unsigned char c = s[i + k];
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

void append_utf8(std::string& out, std::uint32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Windows-1252 for 0x80..0x9F; 0 marks the five bytes the code page leaves unassigned. Every other byte
// is the code point of the same value.
constexpr std::uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Valid UTF-8 for sure, whatever a library produced (numeric references in XML, odd PDF fonts).
std::string ensure_utf8(std::string text) {
    if (detail::is_valid_utf8(text)) {
        return text;
    }
    return detail::decode_utf8_replacing(text);
}

}  // namespace

namespace detail {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, n, i, bad);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::optional<std::string> decode_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            const std::uint16_t u = CP1252_HIGH[b - 0x80];
            if (u == 0) {
                return std::nullopt;
            }
            append_utf8(out, u);
        } else {
            append_utf8(out, b);
        }
    }
    return out;
}

std::string decode_utf8_replacing(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + n / 8);
    std::size_t i = 0;
    while (i < n) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s, n, i, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.data() + i, len);
            i += len;
        }
    }
    return out;
}

std::string decode_plain(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    if (auto text = decode_windows_1252(bytes)) {
        return std::move(*text);
    }
    return decode_utf8_replacing(bytes);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// DOCX

namespace {

// Element names of WordprocessingML under whatever prefix the document binds its namespace to.
class WordNames {
public:
    explicit WordNames(std::string prefix) : prefix_(prefix.empty() ? std::string() : prefix + ":") {}

    bool is(const pugi::xml_node& n, std::string_view local) const {
        const std::string_view name = n.name();
        return name.size() == prefix_.size() + local.size() && name.substr(0, prefix_.size()) == prefix_ &&
               name.substr(prefix_.size()) == local;
    }
    std::string qualified(std::string_view local) const { return prefix_ + std::string(local); }

private:
    std::string prefix_;
};

std::string_view local_name(const pugi::xml_node& n) {
    const std::string_view name = n.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Visits the descendants of `root` in document order without recursion, so that hostile nesting cannot
// exhaust the stack. `visit` returns whether to go below the node it was given.
template <typename Visit>
void walk_below(const pugi::xml_node& root, Visit&& visit) {
    pugi::xml_node n = root.first_child();
    while (n) {
        if (n.type() == pugi::node_element && visit(n) && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) {
            n = n.parent();
        }
        if (n == root) {
            break;
        }
        n = n.next_sibling();
    }
}

// Wrappers that only group block content: content controls and custom XML.
bool is_transparent(const WordNames& w, const pugi::xml_node& n) {
    return w.is(n, "sdt") || w.is(n, "sdtContent") || w.is(n, "customXml");
}

void append_run_text(const WordNames& w, const pugi::xml_node& run, std::string& out) {
    for (const pugi::xml_node& c : run.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        if (w.is(c, "t")) {
            for (const pugi::xml_node& t : c.children()) {
                if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) {
                    out += t.value();
                }
            }
        } else if (w.is(c, "tab") || w.is(c, "ptab")) {
            out += '\t';
        } else if (w.is(c, "br") || w.is(c, "cr")) {
            out += '\n';
        } else if (w.is(c, "noBreakHyphen")) {
            out += '-';
        }
    }
}

// A paragraph's visible text: its runs, also inside hyperlinks, fields, inline content controls and
// insertions. Paragraph properties (whose tab stops are not tabs), deleted or moved-away text and the
// fallback copy of alternate content are left out; text boxes live inside runs and are not read.
std::string paragraph_text(const WordNames& w, const pugi::xml_node& p) {
    std::string out;
    walk_below(p, [&](const pugi::xml_node& n) {
        if (w.is(n, "r")) {
            append_run_text(w, n, out);
            return false;
        }
        if (w.is(n, "pPr") || w.is(n, "del") || w.is(n, "moveFrom") || local_name(n) == "Fallback") {
            return false;
        }
        return true;
    });
    return out;
}

// Tables nested deeper than this inside cells are not read: no real document comes near it, and it keeps
// the recursion bounded.
constexpr int MAX_TABLE_NESTING = 32;

bool is_merge_continuation(const WordNames& w, const pugi::xml_node& tc) {
    const pugi::xml_node merge = tc.child(w.qualified("tcPr").c_str()).child(w.qualified("vMerge").c_str());
    if (!merge) {
        return false;
    }
    const pugi::xml_attribute val = merge.attribute(w.qualified("val").c_str());
    return !val || std::string_view(val.value()) == "continue";
}

void append_table_cells(const WordNames& w, const pugi::xml_node& tbl, int depth,
                        std::vector<std::string>& out);

// A cell's paragraphs joined by line breaks; a table nested in the cell adds its cells' text in place.
std::string cell_text(const WordNames& w, const pugi::xml_node& tc, int depth) {
    std::vector<std::string> pieces;
    walk_below(tc, [&](const pugi::xml_node& n) {
        if (w.is(n, "p")) {
            pieces.push_back(paragraph_text(w, n));
            return false;
        }
        if (w.is(n, "tbl")) {
            if (depth < MAX_TABLE_NESTING) {
                append_table_cells(w, n, depth + 1, pieces);
            }
            return false;
        }
        return is_transparent(w, n);
    });
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += pieces[i];
    }
    return out;
}

void append_table_cells(const WordNames& w, const pugi::xml_node& tbl, int depth,
                        std::vector<std::string>& out) {
    walk_below(tbl, [&](const pugi::xml_node& row) {
        if (!w.is(row, "tr")) {
            return is_transparent(w, row);
        }
        walk_below(row, [&](const pugi::xml_node& tc) {
            if (!w.is(tc, "tc")) {
                return is_transparent(w, tc);
            }
            // A vertically merged cell is read once, from the cell that starts the merge.
            if (!is_merge_continuation(w, tc)) {
                out.push_back(cell_text(w, tc, depth));
            }
            return false;
        });
        return false;
    });
}

const char* xml_problem(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_out_of_memory:
            return "memoria insuficiente";
        case pugi::status_unrecognized_tag:
            return "etiqueta no reconocida";
        case pugi::status_bad_pi:
            return "instrucción de procesamiento mal formada";
        case pugi::status_bad_comment:
            return "comentario mal formado";
        case pugi::status_bad_cdata:
            return "sección CDATA mal formada";
        case pugi::status_bad_doctype:
            return "declaración DOCTYPE mal formada";
        case pugi::status_bad_pcdata:
            return "texto mal formado";
        case pugi::status_bad_start_element:
            return "etiqueta de apertura mal formada";
        case pugi::status_bad_attribute:
            return "atributo mal formado";
        case pugi::status_bad_end_element:
            return "etiqueta de cierre mal formada";
        case pugi::status_end_element_mismatch:
            return "etiqueta de cierre que no corresponde";
        case pugi::status_no_document_element:
            return "no hay elemento raíz";
        default:
            return "error interno del analizador";
    }
}

// Parses document.xml in place (the buffer must outlive the call) and returns the text.
std::string text_from_document_xml(char* data, std::size_t size) {
    pugi::xml_document doc;
    // Whitespace-only text is kept when it is an element's only content, as in <w:t xml:space="preserve">
    // </w:t>.
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(data, size, pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        throw Error(std::string("XML dañado en el DOCX: ") + xml_problem(parsed.status) + " (posición " +
                    std::to_string(parsed.offset) + ")");
    }
    const pugi::xml_node root = doc.document_element();
    if (local_name(root) != "document") {
        throw Error("el DOCX no contiene un documento de Word");
    }
    const std::string_view root_name = root.name();
    const auto colon = root_name.find(':');
    const WordNames w(colon == std::string_view::npos ? std::string()
                                                      : std::string(root_name.substr(0, colon)));
    const pugi::xml_node body = root.child(w.qualified("body").c_str());
    if (!body) {
        throw Error("el DOCX no contiene un documento de Word");
    }

    std::vector<std::string> pieces;
    std::vector<pugi::xml_node> tables;
    walk_below(body, [&](const pugi::xml_node& n) {
        if (w.is(n, "p")) {
            pieces.push_back(paragraph_text(w, n));
            return false;
        }
        if (w.is(n, "tbl")) {
            tables.push_back(n);
            return false;
        }
        return is_transparent(w, n);
    });
    // All body paragraphs come first, then the tables' cells, whatever their order in the document.
    for (const pugi::xml_node& tbl : tables) {
        append_table_cells(w, tbl, 0, pieces);
    }

    std::size_t total = pieces.size();
    for (const std::string& s : pieces) {
        total += s.size();
    }
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += pieces[i];
    }
    return ensure_utf8(std::move(out));
}

struct ZipDeleter {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

const char* const DOCUMENT_XML = "word/document.xml";

std::string read_document_xml(zip_t* za, std::size_t max_xml_bytes) {
    zip_int64_t index = zip_name_locate(za, DOCUMENT_XML, 0);
    if (index < 0) {
        index = zip_name_locate(za, DOCUMENT_XML, ZIP_FL_NOCASE);
    }
    if (index < 0) {
        throw Error("falta word/document.xml en el DOCX");
    }
    const auto idx = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > max_xml_bytes) {
        throw Error("DOCX demasiado grande al descomprimir");
    }
    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(za, idx, 0));
    if (!file) {
        switch (zip_error_code_zip(zip_get_error(za))) {
            case ZIP_ER_NOPASSWD:
            case ZIP_ER_WRONGPASSWD:
            case ZIP_ER_ENCRNOTSUPP:
                throw Error("DOCX protegido con contraseña");
            case ZIP_ER_COMPNOTSUPP:
                throw Error("DOCX con un método de compresión no admitido");
            case ZIP_ER_MEMORY:
                throw Error("memoria insuficiente para leer el DOCX");
            default:
                throw Error("DOCX dañado: no se puede abrir word/document.xml");
        }
    }
    // The declared size may lie: read in chunks and stop as soon as the real size passes the cap.
    std::string xml;
    if ((st.valid & ZIP_STAT_SIZE) != 0) {
        xml.reserve(std::min<std::size_t>(st.size, std::size_t{16} << 20));
    }
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            throw Error("DOCX dañado: no se puede descomprimir word/document.xml");
        }
        if (n == 0) {
            break;
        }
        if (xml.size() + static_cast<std::size_t>(n) > max_xml_bytes) {
            throw Error("DOCX demasiado grande al descomprimir");
        }
        xml.append(chunk, static_cast<std::size_t>(n));
    }
    return xml;
}

}  // namespace

namespace detail {

std::string docx_text_from_bytes(std::string_view bytes, std::size_t max_xml_bytes) {
    if (bytes.empty()) {
        throw Error("no es un archivo DOCX válido (el archivo está vacío)");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw Error("memoria insuficiente para leer el DOCX");
    }
    std::unique_ptr<zip_t, ZipDeleter> za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        const int code = zip_error_code_zip(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        switch (code) {
            case ZIP_ER_NOZIP:
                throw Error("no es un archivo DOCX válido (no es un ZIP)");
            case ZIP_ER_MEMORY:
                throw Error("memoria insuficiente para leer el DOCX");
            case ZIP_ER_MULTIDISK:
                throw Error("no es un archivo DOCX válido (ZIP en varias partes)");
            default:
                throw Error("no es un archivo DOCX válido (ZIP dañado)");
        }
    }
    zip_error_fini(&error);
    std::string xml = read_document_xml(za.get(), max_xml_bytes);
    za.reset();
    return text_from_document_xml(xml.data(), xml.size());
}

std::string docx_text_from_xml(std::string_view document_xml) {
    std::string copy(document_xml);
    return text_from_document_xml(copy.data(), copy.size());
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// PDF

namespace {

// MuPDF's memory goes through this counter, so that a hostile file ends in an error instead of taking
// the machine's memory. Each block carries its size in a header.
struct PdfMemory {
    std::size_t used = 0;
    std::size_t limit = 0;
};

constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);

void* pdf_malloc(void* user, std::size_t size) {
    auto* mem = static_cast<PdfMemory*>(user);
    if (size > mem->limit - mem->used) {
        return nullptr;
    }
    void* block = std::malloc(size + BLOCK_HEADER);
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    mem->used += size;
    return static_cast<char*>(block) + BLOCK_HEADER;
}

void pdf_free(void* user, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* mem = static_cast<PdfMemory*>(user);
    char* block = static_cast<char*>(ptr) - BLOCK_HEADER;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    mem->used -= size;
    std::free(block);
}

void* pdf_realloc(void* user, void* ptr, std::size_t size) {
    if (ptr == nullptr) {
        return pdf_malloc(user, size);
    }
    if (size == 0) {
        pdf_free(user, ptr);
        return nullptr;
    }
    auto* mem = static_cast<PdfMemory*>(user);
    char* block = static_cast<char*>(ptr) - BLOCK_HEADER;
    std::size_t old_size = 0;
    std::memcpy(&old_size, block, sizeof old_size);
    if (size > old_size && size - old_size > mem->limit - mem->used) {
        return nullptr;
    }
    void* grown = std::realloc(block, size + BLOCK_HEADER);
    if (grown == nullptr) {
        return nullptr;
    }
    std::memcpy(grown, &size, sizeof size);
    mem->used = mem->used - old_size + size;
    return static_cast<char*>(grown) + BLOCK_HEADER;
}

void pdf_quiet(void*, const char*) {}

enum class PdfStatus { Ok, NeedsPassword, TooManyPages, Failed };

// Everything the MuPDF calls produce, kept in plain data: the calls run between setjmp and longjmp, where
// no C++ object with a destructor may live.
struct PdfRun {
    PdfStatus status = PdfStatus::Ok;
    int error_code = 0;
    char message[256] = {};
    fz_buffer* text = nullptr;
};

void run_pdf_extraction(fz_context* ctx, const unsigned char* data, std::size_t size, PdfRun* run) {
    fz_stream* stm = nullptr;
    pdf_document* pdoc = nullptr;
    fz_page* page = nullptr;
    fz_stext_page* stext = nullptr;
    fz_buffer* page_text = nullptr;
    fz_var(stm);
    fz_var(pdoc);
    fz_var(page);
    fz_var(stext);
    fz_var(page_text);

    fz_stext_options options{};
    // Text placed outside the visible page does not count; ligatures and whitespace stay as MuPDF gives
    // them, normalisation folds them later.
    options.flags = FZ_STEXT_MEDIABOX_CLIP | FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;

    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, size);
        pdoc = pdf_open_document_with_stream(ctx, stm);
        fz_document* doc = &pdoc->super;
        if (fz_needs_password(ctx, doc)) {
            run->status = PdfStatus::NeedsPassword;
        } else {
            const int pages = fz_count_pages(ctx, doc);
            // A page tree that reuses its branches can declare billions of pages in a few bytes; no real
            // file spends fewer than eight bytes on a page.
            if (pages < 0 || static_cast<std::size_t>(pages) > size / 8 + 16) {
                run->status = PdfStatus::TooManyPages;
            } else {
                run->text = fz_new_buffer(ctx, 4096);
                for (int i = 0; i < pages; ++i) {
                    if (i > 0) {
                        fz_append_byte(ctx, run->text, '\n');
                    }
                    page = fz_load_page(ctx, doc, i);
                    stext = fz_new_stext_page_from_page(ctx, page, &options);
                    page_text = fz_new_buffer_from_stext_page(ctx, stext);
                    fz_append_buffer(ctx, run->text, page_text);
                    fz_drop_buffer(ctx, page_text);
                    page_text = nullptr;
                    fz_drop_stext_page(ctx, stext);
                    stext = nullptr;
                    fz_drop_page(ctx, page);
                    page = nullptr;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, page_text);
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
        pdf_drop_document(ctx, pdoc);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        run->status = PdfStatus::Failed;
        run->error_code = fz_caught(ctx);
        std::snprintf(run->message, sizeof run->message, "%s", fz_caught_message(ctx));
        fz_drop_buffer(ctx, run->text);
        run->text = nullptr;
    }
}

struct ContextDeleter {
    void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

}  // namespace

namespace detail {

std::string pdf_text_from_bytes(std::string_view bytes, std::size_t max_memory) {
    if (bytes.empty()) {
        throw Error("PDF dañado o ilegible: el archivo está vacío");
    }
    // One context per call: MuPDF contexts are not shared between threads.
    PdfMemory memory{0, max_memory};
    fz_alloc_context alloc{&memory, &pdf_malloc, &pdf_realloc, &pdf_free};
    std::unique_ptr<fz_context, ContextDeleter> ctx(
        fz_new_context(&alloc, nullptr, std::min<std::size_t>(FZ_STORE_DEFAULT, max_memory / 4)));
    if (!ctx) {
        throw Error("memoria insuficiente para leer el PDF");
    }
    // A bad file must not fill the terminal with MuPDF's own diagnostics.
    fz_set_warning_callback(ctx.get(), &pdf_quiet, nullptr);
    fz_set_error_callback(ctx.get(), &pdf_quiet, nullptr);

    PdfRun run;
    run_pdf_extraction(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &run);
    switch (run.status) {
        case PdfStatus::NeedsPassword:
            throw Error("PDF protegido con contraseña");
        case PdfStatus::TooManyPages:
            throw Error("PDF dañado o ilegible: declara más páginas de las que contiene");
        case PdfStatus::Failed:
            if (run.error_code == FZ_ERROR_MEMORY) {
                throw Error("PDF demasiado grande o complejo para leerlo");
            }
            throw Error(std::string("PDF dañado o ilegible: ") + run.message);
        case PdfStatus::Ok:
            break;
    }
    unsigned char* data = nullptr;
    const std::size_t len = run.text != nullptr ? fz_buffer_storage(ctx.get(), run.text, &data) : 0;
    std::string text(reinterpret_cast<const char*>(data), len);
    fz_drop_buffer(ctx.get(), run.text);
    return ensure_utf8(std::move(text));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Readers

std::string extract_text(const fs::path& path) {
    const std::string extension = extension_of(path);
    const std::string key = ascii_lower(extension);
    for (const detail::ReaderEntry& entry : detail::READERS) {
        if (entry.extension == key) {
            return entry.reader(path);
        }
    }
    throw InvalidValueError("Formato no soportado: " + extension);
}

namespace {

// A file too large for the memory left is one unreadable document, not the end of the analysis.
template <typename Read>
std::string within_memory(Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw Error("memoria insuficiente para leer el archivo");
    }
}

}  // namespace

std::string extract_docx(const fs::path& path) {
    return within_memory([&] { return detail::docx_text_from_bytes(detail::read_file_bytes(path)); });
}

std::string extract_pdf(const fs::path& path) {
    return within_memory([&] { return detail::pdf_text_from_bytes(detail::read_file_bytes(path)); });
}

std::string extract_plain(const fs::path& path) {
    return within_memory([&] { return detail::decode_plain(detail::read_file_bytes(path)); });
}

}  // namespace tramelo::core
