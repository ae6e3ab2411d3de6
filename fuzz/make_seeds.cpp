// Writes a small seed corpus for the fuzzers into the folder given as argument: <dir>/docx, <dir>/odt,
// <dir>/html, <dir>/rtf, <dir>/pdf, <dir>/plain, <dir>/dates, <dir>/wordpiece, <dir>/safetensors and
// <dir>/torch_pickle. The DOCX, ODT, dates and pickle seeds carry their fuzzer's leading layer byte, the
// tokenizer's its leading choice of text (below 0x80) or vocabulary.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"

namespace fs = std::filesystem;
namespace t = tramelo::testing;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, because
// both stream iterators then compare equal at once.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents in binary mode, so no newline is translated; a failure to open or
// write is not reported.
void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

// Every archive or PDF is written first to one scratch file, read back with slurp and saved under
// its seed name, often with the fuzzer's layer byte put in front. Returns 2 on a wrong argument
// count and 1 when a tiny-model archive or its pickle cannot be read.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    const fs::path root = argv[1];
    // create_directories succeeds on folders that already exist, so a second run just overwrites
    // the same seed files.
    for (const char* sub :
         {"docx", "odt", "html", "rtf", "pdf", "plain", "dates", "wordpiece", "safetensors", "torch_pickle"}) {
        fs::create_directories(root / sub);
    }
    // Shared by every writer below; each write replaces it before the next slurp, and it is
    // removed only on the successful path.
    const fs::path tmp = root / "tmp.bin";

    // One body holding a tab and a break inside a run, a hyperlink, a two-by-two table and a
    // content control, so the DOCX seeds carry each of these elements.
    const std::string body = t::docx_paragraph("Uno") + "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/></w:r>" +
                             "<w:hyperlink><w:r><w:t>b</w:t></w:r></w:hyperlink></w:p>" +
                             t::docx_table({{"A", "B"}, {"C", "D"}}) + "<w:sdt><w:sdtContent>" +
                             t::docx_paragraph("Tres") + "</w:sdtContent></w:sdt>";
    t::write_docx_body(tmp, body);
    // Layer byte 0 is even, so fuzz_docx hands the whole ZIP to docx_text_from_bytes.
    put(root / "docx" / "zip-document", std::string(1, '\0') + slurp(tmp));
    t::write_docx(tmp, {"Hola", "mundo"});
    put(root / "docx" / "zip-simple", std::string(1, '\0') + slurp(tmp));
    // Stored, not deflated, so that mutations reach the XML inside the archive.
    t::write_zip(tmp, {{"word/document.xml", t::docx_document_xml(body)}}, 0);
    put(root / "docx" / "zip-stored", std::string(1, '\0') + slurp(tmp));
    // Layer byte 1 is odd, so fuzz_docx hands the bare document.xml straight to
    // docx_text_from_xml.
    put(root / "docx" / "xml-document", std::string(1, '\1') + t::docx_document_xml(body));

    // Covers a heading with a non-ASCII title, a repeated-space element with a count, a span, tab
    // and line break, a note whose body has its own paragraph, a list and a table.
    const std::string odt_body =
        "<text:h>Título</text:h><text:p>a <text:s text:c=\"2\"/><text:span>b</text:span><text:tab/>"
        "<text:line-break/><text:note><text:note-body><text:p>nota</text:p></text:note-body></text:note></text:p>"
        "<text:list><text:list-item>" +
        t::odt_paragraph("punto") + "</text:list-item></text:list>" + t::odt_table({{"A", "B"}, {"C", "D"}});
    // One timestamp ends in Z and the other has no zone, so both forms reach the meta reader
    // through the whole archive.
    t::write_odt(tmp, odt_body, t::odt_meta_xml("2024-03-05T10:20:00Z", "2024-01-02T09:00:00"));
    put(root / "odt" / "zip-document", std::string(1, '\0') + slurp(tmp));
    // Stored, not deflated, so that mutations reach the XML inside the archive.
    t::write_zip(tmp, {{"content.xml", t::odt_content_xml(odt_body)}}, 0);
    put(root / "odt" / "zip-stored", std::string(1, '\0') + slurp(tmp));
    put(root / "odt" / "xml-content", std::string(1, '\1') + t::odt_content_xml(odt_body));
    // Byte 2 is even with bit 1 set, so fuzz_odt reads the rest as meta.xml; here the second date
    // carries no time at all.
    put(root / "odt" / "xml-meta", std::string(1, '\2') + t::odt_meta_xml("2024-03-05T10:20:00Z", "2024-01-02"));

    // Mixes parts whose text is not body text (title, style, comment, hidden div, script with a
    // closing tag inside a string, textarea) with entities, a pre block and cells left unclosed.
    put(root / "html" / "page.html",
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title><style>p{}</style></head><body>"
        "<h1>Acta</h1><p>Uno &amp; <b>dos</b>&nbsp;&#233;<br>tres</p><!-- c --><div hidden>no</div>"
        "<pre>  a\n b</pre><table><tr><td>A<td>B</table><script>var a = '</p>';</script><textarea>x</textarea>"
        "</body></html>");
    // The charset comes only from an http-equiv declaration, and the body bytes above 0x7F are not
    // valid UTF-8 on their own.
    put(root / "html" / "latin1.html",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-15\"><p>canci\xF3n \xA4</p>");
    // A little-endian byte order mark followed by two-byte code units; the explicit length of 12
    // keeps the embedded NUL bytes, which would otherwise end the literal at the first one.
    put(root / "html" / "utf16.html", std::string("\xFF\xFE<\0p\0>\0\xF3\0\xAC\x20", 12));

    put(root / "rtf" / "document.rtf",
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
        "{\\info{\\creatim\\yr2024\\mo3\\dy5\\hr9\\min30}{\\revtim\\yr2024\\mo3\\dy6}}"
        "\\pard Espa\\'f1a {\\b negrita}\\tab\\u8364?\\uc2\\u-10179\\'3f\\'3f\\u-8704??\\par"
        "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt enlace}}{\\pict\\bin3 }}}{\\footnote nota}"
        "\\trowd\\cellx1000\\intbl A\\cell B\\cell\\row\\par}");
    // Hex escapes in code page 1251, so the text depends entirely on the code page conversion.
    put(root / "rtf" / "cyrillic.rtf", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\par}");

    // Two pages with non-ASCII text and a line break inside the second.
    t::write_pdf(tmp, {"Primera página", "Segunda\nlínea"});
    put(root / "pdf" / "two-pages.pdf", slurp(tmp));
    // A page that only draws a filled rectangle and shows no text.
    t::write_pdf_content(tmp, {"0 0 1 rg 10 10 50 50 re f\n"});
    put(root / "pdf" / "no-text.pdf", slurp(tmp));
    // The same writer with a password, so the seed is encrypted.
    t::write_pdf(tmp, {"secreto"}, "clave");
    put(root / "pdf" / "encrypted.pdf", slurp(tmp));

    // A PDF whose dates are only in its XMP metadata, so that the reader decodes the packet; MuPDF rebuilds
    // the missing cross-reference table.
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreateDate=\"2024-01-02T09:00:00Z\"><xmp:ModifyDate>2024-03-05T10:20:00+01:00</xmp:ModifyDate>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string page = "BT /F1 12 Tf 72 770 Td (Hola) Tj ET";
    // Hand-built with six objects and no cross-reference table; /Size 7 also counts object 0.
    std::string xmp_pdf =
        "%PDF-1.6\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 6 0 R >>\nendobj\n4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
        "5 0 obj\n<< /Type /Metadata /Subtype /XML /Length ";
    // Each /Length is taken from the size of the string actually appended, so the declared length
    // always matches the stream bytes.
    xmp_pdf.append(std::to_string(xmp.size())).append(" >>\nstream\n").append(xmp);
    xmp_pdf.append("\nendstream\nendobj\n6 0 obj\n<< /Length ").append(std::to_string(page.size()));
    xmp_pdf.append(" >>\nstream\n").append(page).append("\nendstream\nendobj\n");
    // The trailer has no startxref, which leaves the table to be rebuilt as the comment above
    // says.
    xmp_pdf.append("trailer\n<< /Size 7 /Root 1 0 R >>\n%%EOF\n");
    put(root / "pdf" / "xmp-dates.pdf", xmp_pdf);

    // The dates' fuzzer: W3CDTF, PDF dates, an XMP packet and a core.xml, each behind its layer byte.
    put(root / "dates" / "w3cdtf", std::string(1, '\0') + "2024-03-05T10:20:00.5+01:00");
    // A leap day with no time part, which the dates fuzzer's validity check accepts only because
    // 2024 is a leap year.
    put(root / "dates" / "w3cdtf-short", std::string(1, '\0') + "2024-02-29");
    // Layer bytes 0 to 3 match data[0] % 4 in fuzz_dates: W3CDTF, PDF date, XMP packet and
    // core.xml in that order.
    put(root / "dates" / "pdf", std::string(1, '\1') + "D:20240305102000+01'00'");
    // A Z zone letter still followed by offset digits.
    put(root / "dates" / "pdf-zulu", std::string(1, '\1') + "D:20240305102000Z00'00'");
    put(root / "dates" / "xmp", std::string(1, '\2') + xmp);
    put(root / "dates" / "core", std::string(1, '\3') + t::docx_core_xml("2024-03-05T10:20:00Z", "2024-01-02"));

    put(root / "plain" / "ascii.txt", "Hola, MUNDO!\n\tVersión 2.0 — final");
    // Bytes above 0x7F that are not valid UTF-8, so decode_plain must take a non-UTF-8 path.
    put(root / "plain" / "cp1252.txt", "caf\xE9 \x80 \x93x\x94");
    // Several byte runs that are not valid UTF-8, ending with a byte order mark placed at the end
    // instead of the start.
    put(root / "plain" / "broken.txt", "caf\xE9\x81 \xED\xA0\x80 \xF4\x90\x80\x80 \xEF\xBB\xBF");
    // Greek and Spanish capitals beside escaped multibyte and control sequences, to work case
    // folding and normalisation.
    put(root / "plain" / "unicode.txt",
        "\xEF\xAC\x81 x\xC2\xB2 \xC4\xB0stanbul ΟΔΟΣ Ñandú \xE2\x80\x8B \x1C");

    // Layer byte 0 is below 0x80, so the rest is a text; the run of 120 letters makes it far
    // longer than the nine ids of the short tokenizers.
    put(root / "wordpiece" / "text",
        std::string(1, '\0') +
            "Hola[SEP]mundo ÁRBOL e\xCC\x81 unable \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 "
            "\xE2\x80\x8B[cls] \xC4\xB0 \xCE\xA3 aaaa-a. " +
            std::string(120, 'a'));
    // Byte 1 also selects the text path; invalid bytes sit even inside the bracketed special
    // token.
    put(root / "wordpiece" / "broken-text", "\x01" "caf\xE9\x81 [SE\x80P] \xED\xA0\x80");
    // 0x90 is at least 0x80, so the rest is a vocabulary with max_length 0x90 & 0x3F = 16; it
    // holds a CRLF line, a bare ## entry and an empty line.
    put(root / "wordpiece" / "vocabulary", "\x90[PAD]\n[UNK]\n[CLS]\n[SEP]\r\nhola\n##a\n##\n\n\xC3\xA1\n");

    // Small, so that mutations reach the header: every float type, an integer buffer, a scalar, an empty
    // tensor, metadata and the padding the usual writer adds.
    put(root / "safetensors" / "floats.safetensors",
        t::safetensors_bytes(
            R"({"__metadata__":{"format":"pt"},"a.weight":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]},)"
            R"("a.bias":{"dtype":"F16","shape":[2],"data_offsets":[16,20]},)"
            R"("b":{"dtype":"BF16","shape":[2],"data_offsets":[20,24]},)"
            R"("ids":{"dtype":"I64","shape":[1,1],"data_offsets":[24,32]},)"
            R"("s":{"dtype":"F32","shape":[],"data_offsets":[32,36]},)"
            R"("e":{"dtype":"F16","shape":[0,3],"data_offsets":[36,36]}}  )",
            std::string("\0\0\x80\x3f\0\0\0\xc0\0\0\0\0\xcd\xcc\x4c\x3e\x00\x3c\x00\xbc"
                        "\x80\x3f\xc0\x7f\x07\0\0\0\0\0\0\0\x00\x00\x80\x7f",
                        36)));
    // A header of {} with no data bytes at all.
    put(root / "safetensors" / "empty.safetensors", t::safetensors_bytes("{}", ""));

    // The tiny test model's pytorch_model.bin as torch wrote it, whole (layer byte 1), and the pickled state
    // dicts inside its variants alone (layer byte 0).
    put(root / "torch_pickle" / "bin-bf16.bin",
        std::string(1, '\1') + slurp(fs::path(TRAMELO_TEST_DATA) / "tiny-model" / "variants" / "bin-bf16" /
                                     "pytorch_model.bin"));
    // TRAMELO_TEST_DATA must name the test data folder at compile time; each variant's archive
    // yields one pickle seed.
    for (const char* variant : {"bin-f32", "bin-bf16"}) {
        const fs::path bin =
            fs::path(TRAMELO_TEST_DATA) / "tiny-model" / "variants" / variant / "pytorch_model.bin";
        int error = 0;
        zip_t* za = zip_open(bin.c_str(), ZIP_RDONLY, &error);
        if (za == nullptr) {
            std::cerr << "fuzz_seeds: cannot open " << bin << "\n";
            return 1;
        }
        zip_stat_t st;
        // Stats the entry first so st.size is known before sizing the buffer; the entry is opened
        // only if the stat succeeded.
        zip_file_t* f = zip_stat(za, "pytorch_model/data.pkl", 0, &st) == 0
                            ? zip_fopen(za, "pytorch_model/data.pkl", 0)
                            : nullptr;
        std::string pickle(f != nullptr ? st.size : 0, '\0');
        // A read shorter than the stated size counts as a failure just like a missing entry.
        const bool read =
            f != nullptr && zip_fread(f, pickle.data(), pickle.size()) == static_cast<zip_int64_t>(st.size);
        if (f != nullptr) {
            zip_fclose(f);
        }
        // zip_discard closes the read-only archive without writing anything back, after the entry
        // has been closed.
        zip_discard(za);
        // Returning here leaves tmp.bin in place, since it is removed only at the end.
        if (!read) {
            std::cerr << "fuzz_seeds: no data.pkl in " << bin << "\n";
            return 1;
        }
        // Layer byte 0 is even, so fuzz_torch_pickle parses these bytes as the state dict pickle
        // alone.
        put(root / "torch_pickle" / (std::string(variant) + ".pkl"), std::string(1, '\0') + pickle);
    }
    fs::remove(tmp);
    return 0;
}
