// Writes a small seed corpus for the fuzzers into the folder given as argument: <dir>/docx, <dir>/pdf,
// <dir>/plain and <dir>/wordpiece. The DOCX seeds carry the fuzzer's leading layer byte, the tokenizer's its
// leading choice of text (below 0x80) or vocabulary.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"

namespace fs = std::filesystem;
namespace t = tramelo::testing;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* sub : {"docx", "pdf", "plain", "wordpiece"}) {
        fs::create_directories(root / sub);
    }
    const fs::path tmp = root / "tmp.bin";

    const std::string body = t::docx_paragraph("Uno") + "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/></w:r>" +
                             "<w:hyperlink><w:r><w:t>b</w:t></w:r></w:hyperlink></w:p>" +
                             t::docx_table({{"A", "B"}, {"C", "D"}}) + "<w:sdt><w:sdtContent>" +
                             t::docx_paragraph("Tres") + "</w:sdtContent></w:sdt>";
    t::write_docx_body(tmp, body);
    put(root / "docx" / "zip-document", std::string(1, '\0') + slurp(tmp));
    t::write_docx(tmp, {"Hola", "mundo"});
    put(root / "docx" / "zip-simple", std::string(1, '\0') + slurp(tmp));
    // Stored, not deflated, so that mutations reach the XML inside the archive.
    t::write_zip(tmp, {{"word/document.xml", t::docx_document_xml(body)}}, 0);
    put(root / "docx" / "zip-stored", std::string(1, '\0') + slurp(tmp));
    put(root / "docx" / "xml-document", std::string(1, '\1') + t::docx_document_xml(body));

    t::write_pdf(tmp, {"Primera página", "Segunda\nlínea"});
    put(root / "pdf" / "two-pages.pdf", slurp(tmp));
    t::write_pdf_content(tmp, {"0 0 1 rg 10 10 50 50 re f\n"});
    put(root / "pdf" / "no-text.pdf", slurp(tmp));
    t::write_pdf(tmp, {"secreto"}, "clave");
    put(root / "pdf" / "encrypted.pdf", slurp(tmp));

    put(root / "plain" / "ascii.txt", "Hola, MUNDO!\n\tVersión 2.0 — final");
    put(root / "plain" / "cp1252.txt", "caf\xE9 \x80 \x93x\x94");
    put(root / "plain" / "broken.txt", "caf\xE9\x81 \xED\xA0\x80 \xF4\x90\x80\x80 \xEF\xBB\xBF");
    put(root / "plain" / "unicode.txt",
        "\xEF\xAC\x81 x\xC2\xB2 \xC4\xB0stanbul ΟΔΟΣ Ñandú \xE2\x80\x8B \x1C");

    put(root / "wordpiece" / "text",
        std::string(1, '\0') +
            "Hola[SEP]mundo ÁRBOL e\xCC\x81 unable \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 "
            "\xE2\x80\x8B[cls] \xC4\xB0 \xCE\xA3 aaaa-a. " +
            std::string(120, 'a'));
    put(root / "wordpiece" / "broken-text", "\x01" "caf\xE9\x81 [SE\x80P] \xED\xA0\x80");
    put(root / "wordpiece" / "vocabulary", "\x90[PAD]\n[UNK]\n[CLS]\n[SEP]\r\nhola\n##a\n##\n\n\xC3\xA1\n");
    fs::remove(tmp);
    return 0;
}
