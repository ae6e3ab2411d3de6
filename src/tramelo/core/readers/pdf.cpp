#include "tramelo/core/readers/pdf.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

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

// MuPDF builds its AES tables the first time a key is set, with no lock around it; two encrypted files read
// at once could each find them half made. Building them once, before any reading, settles that.
void prepare_shared_tables() {
    static std::once_flag once;
    std::call_once(once, [] {
        fz_aes aes;
        const unsigned char key[16] = {};
        fz_aes_setkey_enc(&aes, key, 128);
    });
}

enum class PdfStatus { Ok, NeedsPassword, TooManyPages, NoPages, Failed };

// Everything the MuPDF calls produce, kept in plain data: the calls run between setjmp and longjmp, where
// no C++ object with a destructor may live.
struct PdfRun {
    PdfStatus status = PdfStatus::Ok;
    int error_code = 0;
    // MuPDF's own explanation, cut to fit.
    char error_message[256] = {};
    fz_buffer* text = nullptr;
    // The Info dictionary's dates as written; longer ones are no dates and are left empty.
    char modified[64] = {};
    char created[64] = {};
    // The catalog's XMP packet, decoded, read only where the Info lacks a date it could give.
    fz_buffer* xmp = nullptr;
};

// Copies the text string of `key` in the trailer's Info into `out`, when it fits.
void copy_info_date(fz_context* ctx, pdf_obj* info, pdf_obj* key, char* out, std::size_t size) {
    const char* text = pdf_to_text_string(ctx, pdf_dict_get(ctx, info, key));
    if (text != nullptr && std::strlen(text) < size) {
        std::snprintf(out, size, "%s", text);
    }
}

// Reads the catalog's XMP metadata into `run->xmp`, decoded, when it fits in MAX_XMP_BYTES; a stream that
// decodes to more, or not at all, leaves it empty. Only what fits is ever decoded, so a packet that inflates
// without end costs no memory.
void copy_xmp(fz_context* ctx, pdf_document* pdoc, PdfRun* run) {
    fz_stream* stm = nullptr;
    fz_var(stm);
    // Damaged metadata costs the dates, never the text: even finding the stream stays inside.
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdoc), PDF_NAME(Root));
        pdf_obj* metadata = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
        if (pdf_is_stream(ctx, metadata)) {
            stm = pdf_open_stream(ctx, metadata);
        }
    }
    fz_catch(ctx) {
        stm = nullptr;
    }
    if (stm == nullptr) {
        return;
    }
    fz_try(ctx) {
        run->xmp = fz_new_buffer(ctx, 4096);
        unsigned char chunk[4096];
        for (;;) {
            const std::size_t n = fz_read(ctx, stm, chunk, sizeof chunk);
            if (n == 0) {
                break;
            }
            if (run->xmp->len + n > MAX_XMP_BYTES) {
                fz_drop_buffer(ctx, run->xmp);
                run->xmp = nullptr;
                break;
            }
            fz_append_data(ctx, run->xmp, chunk, n);
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, run->xmp);
        run->xmp = nullptr;
    }
}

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
            // A damaged Info costs the dates, never the text.
            fz_try(ctx) {
                pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, pdoc), PDF_NAME(Info));
                copy_info_date(ctx, info, PDF_NAME(ModDate), run->modified, sizeof run->modified);
                copy_info_date(ctx, info, PDF_NAME(CreationDate), run->created, sizeof run->created);
            }
            fz_catch(ctx) {
                run->modified[0] = '\0';
                run->created[0] = '\0';
            }
            // The XMP metadata stands in for a date the Info lacks (some writers keep their dates only
            // there); where both have it the Info is taken, which every reader of dates reads first.
            if (!parse_pdf_date(run->modified) || !parse_pdf_date(run->created)) {
                copy_xmp(ctx, pdoc, run);
            }
            const int pages = fz_count_pages(ctx, doc);
            // A page tree that reuses its branches can declare billions of pages in a few bytes; no real
            // file spends fewer than eight bytes on a page.
            if (pages < 0 || static_cast<std::size_t>(pages) > size / 8 + 16) {
                run->status = PdfStatus::TooManyPages;
            } else if (pages == 0) {
                // What MuPDF rebuilds from junk after a PDF header: nothing to read, because it is damaged,
                // not because its pages hold no text.
                run->status = PdfStatus::NoPages;
            } else {
                run->text = fz_new_buffer(ctx, 4096);
                for (int i = 0; i < pages; ++i) {
                    // A form feed between pages, as text extractors mark a page's end: the comparison of
                    // two documents recognises the headers and footers repeated on every page by it.
                    if (i > 0) {
                        fz_append_byte(ctx, run->text, '\f');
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
        std::snprintf(run->error_message, sizeof run->error_message, "%s", fz_caught_message(ctx));
        fz_drop_buffer(ctx, run->text);
        run->text = nullptr;
    }
}

constexpr const char* PDF_DAMAGED = "el PDF está dañado y no se puede leer";

struct ContextDeleter {
    void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

}  // namespace

namespace detail {

std::string pdf_text_from_bytes(std::string_view bytes, std::size_t max_memory) {
    return pdf_from_bytes(bytes, max_memory).text;
}

Extracted pdf_from_bytes(std::string_view bytes, std::size_t max_memory) {
    if (bytes.empty()) {
        throw Error("el PDF está vacío");
    }
    // One context per call, so each file is held to its own memory limit. Documents are read on several
    // threads at once, and a context made here is never cloned nor handed to another thread: its store,
    // allocator, glyph cache and FreeType library are its own, so it needs no locks. The little state MuPDF
    // keeps for the whole process is settled apart: the AES tables are built once up front, and the context
    // it parks in a global for its JPEG 2000 decoder's allocator is never read, since the system's openjpeg
    // keeps its own allocator (and text shaping, the other user of such a global, is not linked in). A
    // build with MuPDF's bundled third-party libraries would need one FreeType lock shared by all contexts.
    prepare_shared_tables();
    PdfMemory memory{0, max_memory};
    fz_alloc_context alloc{&memory, &pdf_malloc, &pdf_realloc, &pdf_free};
    std::unique_ptr<fz_context, ContextDeleter> ctx(
        fz_new_context(&alloc, nullptr, std::min<std::size_t>(FZ_STORE_DEFAULT, max_memory / 4)));
    if (!ctx) {
        throw Error("no hay memoria suficiente para leer el PDF");
    }
    // A bad file must not fill the terminal with MuPDF's own diagnostics.
    fz_set_warning_callback(ctx.get(), &pdf_quiet, nullptr);
    fz_set_error_callback(ctx.get(), &pdf_quiet, nullptr);

    PdfRun run;
    run_pdf_extraction(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &run);
    std::string xmp_packet;
    if (run.xmp != nullptr) {
        unsigned char* packet = nullptr;
        const std::size_t packet_size = fz_buffer_storage(ctx.get(), run.xmp, &packet);
        xmp_packet.assign(reinterpret_cast<const char*>(packet), packet_size);
        fz_drop_buffer(ctx.get(), run.xmp);
    }
    switch (run.status) {
        case PdfStatus::NeedsPassword:
            throw Error("el PDF está protegido con contraseña y no se puede leer");
        case PdfStatus::TooManyPages:
            throw Error(std::string(PDF_DAMAGED) + " (declara más páginas de las que contiene)");
        case PdfStatus::NoPages:
            throw Error(PDF_DAMAGED);
        case PdfStatus::Failed:
            if (run.error_code == FZ_ERROR_MEMORY) {
                throw Error("el PDF es demasiado grande o complejo para leerlo");
            }
            // MuPDF explains in English, in terms of the file's insides; the user is told what it means.
            throw Error(PDF_DAMAGED, std::string("MuPDF: ") + run.error_message);
        case PdfStatus::Ok:
            break;
    }
    unsigned char* data = nullptr;
    const std::size_t len = run.text != nullptr ? fz_buffer_storage(ctx.get(), run.text, &data) : 0;
    std::string text(reinterpret_cast<const char*>(data), len);
    fz_drop_buffer(ctx.get(), run.text);
    // A font's own character map may turn glyphs into anything, bytes that are not UTF-8 included.
    if (!utf8::is_valid(text)) {
        text = utf8::repair(text);
    }
    const DocumentDates xmp = xmp_packet.empty() ? DocumentDates{} : xmp_dates(xmp_packet);
    std::optional<LocalDateTime> modified = parse_pdf_date(run.modified);
    std::optional<LocalDateTime> created = parse_pdf_date(run.created);
    return Extracted{std::move(text), {modified ? modified : xmp.modified, created ? created : xmp.created}};
}

}  // namespace detail

std::string extract_pdf(const std::filesystem::path& path) {
    return read_pdf(path).text;
}

Extracted read_pdf(const std::filesystem::path& path) {
    return detail::within_memory([&] { return detail::pdf_from_bytes(detail::read_file_bytes(path)); });
}

}  // namespace tramelo::core
