// Writes a small seed corpus for the fuzzers into the folder given as argument: <dir>/docx, <dir>/pdf,
// <dir>/plain, <dir>/wordpiece, <dir>/safetensors and <dir>/torch_pickle. The DOCX and pickle seeds carry
// their fuzzer's leading layer byte, the tokenizer's its leading choice of text (below 0x80) or vocabulary.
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
    for (const char* sub : {"docx", "pdf", "plain", "wordpiece", "safetensors", "torch_pickle"}) {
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
    put(root / "safetensors" / "empty.safetensors", t::safetensors_bytes("{}", ""));

    // The tiny test model's pytorch_model.bin as torch wrote it, whole (layer byte 1), and the pickled state
    // dicts inside its variants alone (layer byte 0).
    put(root / "torch_pickle" / "bin-bf16.bin",
        std::string(1, '\1') + slurp(fs::path(TRAMELO_TEST_DATA) / "tiny-model" / "variants" / "bin-bf16" /
                                     "pytorch_model.bin"));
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
        zip_file_t* f = zip_stat(za, "pytorch_model/data.pkl", 0, &st) == 0
                            ? zip_fopen(za, "pytorch_model/data.pkl", 0)
                            : nullptr;
        std::string pickle(f != nullptr ? st.size : 0, '\0');
        const bool read =
            f != nullptr && zip_fread(f, pickle.data(), pickle.size()) == static_cast<zip_int64_t>(st.size);
        if (f != nullptr) {
            zip_fclose(f);
        }
        zip_discard(za);
        if (!read) {
            std::cerr << "fuzz_seeds: no data.pkl in " << bin << "\n";
            return 1;
        }
        put(root / "torch_pickle" / (std::string(variant) + ".pkl"), std::string(1, '\0') + pickle);
    }
    fs::remove(tmp);
    return 0;
}
