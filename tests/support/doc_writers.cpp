/*
 * Writes test input files: DOCX and ODT packages assembled from XML strings into zip archives with
 * libzip, PDFs built through MuPDF, and raw safetensors bytes. The paragraph and table helpers
 * escape text and wrap it in format markup. The writers then place that markup in fixed package
 * parts and pass them to write_zip. For PDFs, each page's text becomes a content stream via
 * text_page_content, and write_pdf_file runs save_pdf inside MuPDF's error handling and turns a
 * failure into an exception. forge_uncompressed_sizes patches an already-built archive in memory.
 */
#include "support/doc_writers.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tramelo::testing {

namespace fs = std::filesystem;

namespace {

// Works byte by byte, so multi-byte UTF-8 sequences pass through untouched because their bytes
// never equal these ASCII characters. Apostrophes are left as they are.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// UTF-8 to the one-byte WinAnsi string of a PDF text operator, with its parentheses escaped.
std::string pdf_string(std::string_view utf8) {
    std::string out = "(";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = b;
        std::size_t len = 1;
        // Decodes a two-byte sequence. For example, "ñ" (C3 B1) gives (0x03 << 6) | 0x31 = 0xF1,
        // which is emitted as that single byte.
        if (b >= 0xC0 && b < 0xE0 && i + 1 < utf8.size()) {
            cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0) {
            cp = '?';
            len = b >= 0xF0 ? 4 : 3;
        }
        i += len;
        // Parentheses and backslashes delimit and escape PDF literal strings, so they get a
        // backslash before them.
        if (cp == '(' || cp == ')' || cp == '\\') {
            out += '\\';
        }
        // Two-byte code points above 0xFF, such as U+0100, cannot fit in one byte and become '?'.
        out += static_cast<char>(cp <= 0xFF ? cp : '?');
    }
    return out + ")";
}

std::string text_page_content(std::string_view text) {
    // Selects font F1 at 12 points with 14-point leading and starts the first line at (72, 770).
    std::string content = "BT /F1 12 Tf 14 TL 72 770 Td ";
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        // Each line is shown with Tj and followed by T*, which moves to the next line; "a\nb"
        // yields "(a) Tj T* (b) Tj T*". A length of npos takes the rest of the text.
        content += pdf_string(text.substr(start, nl == std::string_view::npos ? nl : nl - start)) + " Tj T* ";
        if (nl == std::string_view::npos) {
            break;
        }
        start = nl + 1;
    }
    return content + "ET\n";
}

// The MuPDF calls, kept free of C++ objects with destructors because errors unwind by longjmp.
bool save_pdf(fz_context* ctx, const char* path, const std::string* streams, std::size_t count,
              const char* user_password, const char* mod_date, const char* creation_date, char* message,
              std::size_t message_size) {
    pdf_document* doc = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    bool ok = true;
    // fz_var keeps these locals' latest values valid after a longjmp into fz_always or fz_catch.
    fz_var(doc);
    fz_var(resources);
    fz_var(contents);
    fz_var(page);
    fz_var(ok);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        // The font dictionary is an indirect object that resources name "F1". The local reference
        // is dropped once it has been stored.
        pdf_obj* font = pdf_add_new_dict(ctx, doc, 4);
        pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_drop(ctx, font, PDF_NAME(BaseFont), pdf_new_name(ctx, "Helvetica"));
        pdf_dict_put(ctx, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        // A single resources dictionary is shared by every page added below.
        resources = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
        pdf_dict_puts(ctx, fonts, "F1", font);
        pdf_drop_obj(ctx, font);
        for (std::size_t i = 0; i < count; ++i) {
            contents = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size());
            // Each page is a 595×842-point (A4) media box; inserting at -1 appends it after the
            // earlier pages.
            page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, resources, contents);
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
            // The pointers are reset after each drop so that fz_always does not drop them a second
            // time. They are non-null there only when an error struck midway through a page.
            page = nullptr;
            fz_drop_buffer(ctx, contents);
            contents = nullptr;
        }
        // An empty C string means the date is absent, and the Info dictionary is added only if at
        // least one date is given.
        if (mod_date[0] != '\0' || creation_date[0] != '\0') {
            pdf_obj* info = pdf_add_new_dict(ctx, doc, 2);
            if (mod_date[0] != '\0') {
                pdf_dict_put_text_string(ctx, info, PDF_NAME(ModDate), mod_date);
            }
            if (creation_date[0] != '\0') {
                pdf_dict_put_text_string(ctx, info, PDF_NAME(CreationDate), creation_date);
            }
            pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), info);
        }
        pdf_write_options opts = pdf_default_write_options;
        // A non-empty password turns on AES-256 with all permission bits set. The owner password
        // is the user password followed by "-owner", and snprintf truncates both to the option
        // buffers.
        if (user_password[0] != '\0') {
            opts.do_encrypt = PDF_ENCRYPT_AES_256;
            opts.permissions = -1;
            std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", user_password);
            std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s-owner", user_password);
        }
        pdf_save_document(ctx, doc, path, &opts);
    }
    // Runs on success and on failure alike, releasing whatever was created.
    fz_always(ctx) {
        pdf_drop_obj(ctx, page);
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        ok = false;
        // The MuPDF message is copied into the caller's buffer and truncated to message_size.
        std::snprintf(message, message_size, "%s", fz_caught_message(ctx));
    }
    return ok;
}

}  // namespace

// Declared here because write_docx_body and write_docx_with_core call it before its definition.
void write_docx_parts(const fs::path& path, std::string_view body_xml, std::string_view core_xml);
void write_pdf_file(const fs::path& path, const std::vector<std::string>& content_streams,
                    std::string_view user_password, std::string_view mod_date, std::string_view creation_date);

std::string docx_paragraph(std::string_view text) {
    // xml:space="preserve" keeps leading and trailing spaces of the run text.
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

std::string docx_table(const std::vector<std::vector<std::string>>& rows) {
    // The table width is automatic, and each cell is fixed at 2000 twentieths of a point.
    std::string out = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (const auto& cell : row) {
            out += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + docx_paragraph(cell) +
                   "</w:tc>";
        }
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

std::string docx_document_xml(std::string_view body_xml) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<w:body>" +
           std::string(body_xml) + "</w:body></w:document>";
}

// Writes a package with no docProps/core.xml part.
void write_docx_body(const fs::path& path, std::string_view body_xml) {
    write_docx_parts(path, body_xml, {});
}

// The creator is fixed. The created and modified elements appear only when non-empty, always with
// created first whatever the order of the arguments.
std::string docx_core_xml(std::string_view modified, std::string_view created) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>Ana</dc:creator>";
    if (!created.empty()) {
        out += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + xml_escape(created) + "</dcterms:created>";
    }
    if (!modified.empty()) {
        out += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + xml_escape(modified) + "</dcterms:modified>";
    }
    return out + "</cp:coreProperties>";
}

void write_docx_with_core(const fs::path& path, const std::vector<std::string>& paragraphs,
                          std::string_view core_xml) {
    std::string body;
    for (const auto& p : paragraphs) {
        body += docx_paragraph(p);
    }
    write_docx_parts(path, body, core_xml);
}

void write_docx_parts(const fs::path& path, std::string_view body_xml, std::string_view core_xml) {
    // The minimum set of parts: content types, the root relationship pointing at
    // word/document.xml, and the document itself. The core properties part is appended only when
    // core_xml is non-empty.
    std::vector<ZipEntry> entries{
                  {"[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" "
                   "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
                  {"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
                  {"word/document.xml", docx_document_xml(body_xml)},
    };
    if (!core_xml.empty()) {
        entries.push_back({"docProps/core.xml", std::string(core_xml)});
    }
    write_zip(path, entries);
}

// Each string becomes one paragraph.
void write_docx(const fs::path& path, const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& p : paragraphs) {
        body += docx_paragraph(p);
    }
    write_docx_body(path, body);
}

std::string odt_paragraph(std::string_view text) {
    return "<text:p>" + xml_escape(text) + "</text:p>";
}

std::string odt_table(const std::vector<std::vector<std::string>>& rows) {
    std::string xml = "<table:table>";
    for (const auto& row : rows) {
        xml += "<table:table-row>";
        for (const auto& cell : row) {
            xml += "<table:table-cell>" + odt_paragraph(cell) + "</table:table-cell>";
        }
        xml += "</table:table-row>";
    }
    return xml + "</table:table>";
}

std::string odt_content_xml(std::string_view body_xml) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" office:version=\"1.3\">"
        "<office:body><office:text>";
    xml.append(body_xml);
    return xml + "</office:text></office:body></office:document-content>";
}

// Unlike docx_core_xml, the dates are appended verbatim without xml_escape.
std::string odt_meta_xml(std::string_view modified, std::string_view created) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta>";
    if (!created.empty()) {
        xml.append("<meta:creation-date>").append(created).append("</meta:creation-date>");
    }
    if (!modified.empty()) {
        xml.append("<dc:date>").append(modified).append("</dc:date>");
    }
    return xml + "</office:meta></office:document-meta>";
}

void write_odt(const fs::path& path, std::string_view body_xml, std::string_view meta_xml) {
    // Entries are added in the listed order, so "mimetype" becomes the first entry of the archive,
    // the position ODF readers look at.
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"META-INF/manifest.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
         "<manifest:file-entry manifest:full-path=\"/\" "
         "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
         "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
         "</manifest:manifest>"},
        {"content.xml", odt_content_xml(body_xml)},
    };
    if (!meta_xml.empty()) {
        entries.push_back({"meta.xml", std::string(meta_xml)});
    }
    write_zip(path, entries);
}

// Overwrites, little-endian, the uncompressed-size field at offset 22 of every local header
// ("PK\3\4") and at offset 24 of every central directory header ("PK\1\2"). For example, size
// 0x01000000 writes 00 00 00 01. The archive then declares sizes that its data does not have.
void forge_uncompressed_sizes(std::string& zip, std::uint32_t size) {
    const auto put = [&zip, size](std::size_t at) {
        for (int i = 0; i < 4; ++i) {
            zip[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
    // Each search resumes four bytes past the last signature found.
    for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
        put(at + 22);
    }
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        put(at + 24);
    }
}

// ZIP_TRUNCATE replaces any existing file. Level 0 stores entries, and any other level deflates at
// that level.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries, int level) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        throw std::runtime_error("cannot create zip " + path.string());
    }
    for (const auto& entry : entries) {
        // With freep 0 the buffer is referenced, not owned, and libzip reads it at zip_close, so
        // `entries` must outlive this call; it does, because it belongs to the caller.
        zip_source_t* src = zip_source_buffer(za, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index =
            src == nullptr ? -1
                           : zip_file_add(za, entry.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source not yet added to the archive is still owned here and must be freed.
            // zip_discard then drops the archive without writing the file.
            zip_source_free(src);
            zip_discard(za);
            throw std::runtime_error("cannot add " + entry.name + " to " + path.string());
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                 level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level));
    }
    // The data is actually read and written here. If closing fails, the handle is still open and
    // is released with zip_discard.
    if (zip_close(za) != 0) {
        zip_discard(za);
        throw std::runtime_error("cannot write zip " + path.string());
    }
}

void write_pdf_file(const fs::path& path, const std::vector<std::string>& content_streams,
                    std::string_view user_password, std::string_view mod_date, std::string_view creation_date) {
    // Each file gets its own context, which is dropped before any exception is thrown.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr) {
        throw std::runtime_error("cannot create MuPDF context");
    }
    // Copied into std::string because string_views need not end in '\0', and save_pdf takes C
    // strings.
    const std::string password(user_password);
    const std::string modified(mod_date);
    const std::string created(creation_date);
    const std::string file = path.string();
    // Holds the MuPDF error text, truncated to 255 characters.
    char message[256] = {};
    const bool ok = save_pdf(ctx, file.c_str(), content_streams.data(), content_streams.size(),
                             password.c_str(), modified.c_str(), created.c_str(), message, sizeof message);
    fz_drop_context(ctx);
    if (!ok) {
        throw std::runtime_error("cannot write PDF " + file + ": " + message);
    }
}

void write_pdf_content(const fs::path& path, const std::vector<std::string>& content_streams,
                       std::string_view user_password) {
    // Passes empty dates, so no Info dictionary is written.
    write_pdf_file(path, content_streams, user_password, {}, {});
}

// Each element of `pages` is the text of one page, with '\n' starting a new line. The file is
// never encrypted.
void write_pdf_dated(const fs::path& path, const std::vector<std::string>& pages, std::string_view mod_date,
                     std::string_view creation_date) {
    std::vector<std::string> streams;
    for (const auto& text : pages) {
        streams.push_back(text_page_content(text));
    }
    write_pdf_file(path, streams, {}, mod_date, creation_date);
}

// Each element of `pages` is the text of one page, with '\n' starting a new line.
void write_pdf(const fs::path& path, const std::vector<std::string>& pages, std::string_view user_password) {
    std::vector<std::string> streams;
    for (const auto& text : pages) {
        streams.push_back(text_page_content(text));
    }
    write_pdf_content(path, streams, user_password);
}

// Writes the header length as 8 little-endian bytes, followed by the header and then the data. For
// example, a 300-byte header starts with 2C 01 00 00 00 00 00 00.
std::string safetensors_bytes(const std::string& header, const std::string& data) {
    std::string out;
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>(n & 0xff);
        n >>= 8;
    }
    return out + header + data;
}

}  // namespace tramelo::testing
