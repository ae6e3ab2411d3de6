/*
 * Checks the text readers. extract_text picks a reader through detail::READERS by lower-cased
 * extension, and that table must match discovery's SUPPORTED_EXTENSIONS. Plain text is decoded
 * with fallbacks, DOCX is read paragraph by paragraph with tables after, and PDF page by page
 * joined with form feeds. Every failure must surface as a typed exception with a Spanish message,
 * compared whole or through expect_sentence. Size, nesting and memory limits are driven through
 * the detail functions that take an explicit cap, on files built in a TempDir by the support
 * writers.
 */
#include "tramelo/core/readers/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/privileges.hpp"
#include "support/reading.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/analysis/discovery.hpp"
#include "tramelo/core/readers/docx.hpp"
#include "tramelo/core/readers/pdf.hpp"
#include "tramelo/core/readers/plain_text.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::repeat;
using testing::error_of;

// Checks that a reader's message is `sentence`, with at most some detail in parentheses at its end: the
// only place where a library's own (English) words may appear.
void expect_sentence(const std::string& message, const std::string& sentence, bool detail,
                     const std::string& where) {
    // Without a detail the message must match exactly. With one, it must start with the sentence
    // and " (", end with ")" and hold at least one character between them. For sentence "x", "x
    // ()" has size 4, not above 1 + 3, so it fails; "x (a)" passes.
    if (!detail) {
        EXPECT_EQ(message, sentence) << where;
        return;
    }
    EXPECT_EQ(message.rfind(sentence + " (", 0), 0u) << where << ": " << message;
    EXPECT_GT(message.size(), sentence.size() + 3) << where << ": the detail is not empty";
    EXPECT_TRUE(message.ends_with(")")) << where << ": " << message;
}

// ---- Reader table ----

TEST(ExtractText, ChoosesTheReaderByLowerCaseExtension) {
    // Extensions match whatever their case. The PDF text is compared after normalize_text, which
    // lowercases it, as "informe anual" shows.
    TempDir dir;
    testing::write_pdf(dir / "INFORME.PDF", {"Informe anual"});
    testing::write_docx(dir / "Carta.Docx", {"Estimada"});
    dir.write("notas.MD", "# Notas\n");
    dir.write("lista.Txt", "uno");

    EXPECT_EQ(normalize_text(extract_text(dir / "INFORME.PDF")), "informe anual");
    EXPECT_EQ(extract_text(dir / "Carta.Docx"), "Estimada");
    EXPECT_EQ(extract_text(dir / "notas.MD"), "# Notas\n");  // Markdown is not interpreted
    EXPECT_EQ(extract_text(dir / "lista.Txt"), "uno");
}

TEST(ExtractText, HasAReaderForExactlyTheExtensionsDiscoveryLists) {
    std::vector<std::string_view> readers;
    // Sorting both lists makes table order irrelevant, while a duplicate on either side still
    // makes them differ.
    for (const detail::ReaderEntry& entry : detail::READERS) {
        readers.push_back(entry.extension);
    }
    std::vector<std::string_view> discovered(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end());
    std::sort(readers.begin(), readers.end());
    std::sort(discovered.begin(), discovered.end());
    EXPECT_EQ(readers, discovered);
}

// Only the last extension counts, and the message keeps its case, as .XLSX shows. A name with no
// extension, a trailing dot, or only a leading dot as in ".txt" yields an empty extension.
TEST(ExtractText, RefusesExtensionsWithoutReader) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"informe.xlsx", "Formato no soportado: .xlsx"},
        {"Informe.XLSX", "Formato no soportado: .XLSX"},
        {"LEEME", "Formato no soportado: "},
        {"archivo.", "Formato no soportado: "},
        {".txt", "Formato no soportado: "},
        {"datos.txt.bak", "Formato no soportado: .bak"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const fs::path p = dir.write(c.name, "contenido");
        try {
            extract_text(p);
            // Reached only when nothing was thrown; an exception other than InvalidValueError
            // escapes and fails the test too.
            ADD_FAILURE() << c.name << " was read";
        } catch (const InvalidValueError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// ---- Plain text ----

struct DecodeCase {
    // bytes is the file's content, text is what extract_plain returns, and normalized is that text
    // after normalize_text.
    const char* name;
    std::string bytes;
    std::string text;
    std::string normalized;
};

// Valid UTF-8 is kept as is, BOM included. Otherwise the bytes are read as Windows-1252 if every
// byte is defined there. Failing both, they are read as UTF-8 with U+FFFD for each bad part.
// "\xC0\xAF" is overlong, so it becomes "À¯". In "caf\xE9\x81" the 0x81 has no Windows-1252
// meaning, so the cut sequence becomes one replacement character.
TEST(ExtractPlain, TriesUtf8ThenWindows1252ThenUtf8WithReplacement) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    const DecodeCase cases[] = {
        {"ascii", "hola mundo", "hola mundo", "hola mundo"},
        {"empty", "", "", ""},
        {"utf8", "caf\xC3\xA9", "café", "café"},
        {"windows1252", "caf\xE9", "café", "café"},
        {"windows1252Specials", "\x80 \x93x\x94 \x9F", "€ “x” Ÿ", "x ÿ"},
        {"undefinedByteFallsBackToUtf8", "caf\xE9\x81", "caf" + fffd, "caf"},
        {"bomKept", "\xEF\xBB\xBFhola", "\xEF\xBB\xBFhola", "hola"},
        {"overlongIsNotUtf8", "\xC0\xAF", "À¯", "à"},
        {"surrogateIsNotUtf8", "\xED\xA0\x80", "í\xC2\xA0€", "í"},
        {"aboveMaxIsNotUtf8", "\xF4\x90\x80\x80", repeat(fffd, 4), ""},
        {"truncatedSequenceAtEnd", "a\x8D\xE2\x82", "a" + fffd + fffd, "a"},
    };
    TempDir dir;
    for (const DecodeCase& c : cases) {
        const fs::path p = dir.write(std::string(c.name) + ".txt", c.bytes);
        const std::string text = extract_plain(p);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(normalize_text(text), c.normalized) << c.name;
    }
}

TEST(ExtractPlain, ReadsASingleFiftyMegabyteLine) {
    TempDir dir;
    const std::string word = "canción ";
    // "canción " is nine bytes since ó takes two, so 52428800 / 9 gives 5825422 copies and not one
    // newline.
    const std::size_t count = (std::size_t{50} << 20) / word.size();
    const fs::path p = dir.write("largo.txt", repeat(word, count));
    const std::string text = extract_plain(p);
    ASSERT_EQ(text.size(), word.size() * count);
    const std::string normalized = normalize_text(text);
    // normalize_text drops the final trailing space, hence one byte less; the first 17 bytes are
    // two words and a space.
    EXPECT_EQ(normalized.size(), word.size() * count - 1);
    EXPECT_EQ(normalized.substr(0, 17), "canción canción");
}

// ---- File-system failures, the same for every reader ----

TEST(Readers, ReportFileSystemFailuresInSpanish) {
    TempDir dir;
    // A directory and a FIFO carrying a .txt name reach the readers only as paths, so each must be
    // told apart from a regular file.
    fs::create_directory(dir / "carpeta.txt");
    ASSERT_EQ(mkfifo((dir / "tuberia.txt").c_str(), 0600), 0);
    // A file that grew past the limit after discovery listed it (sparse, so nothing is written).
    fs::resize_file(dir.write("enorme.txt", ""), MAX_FILE_BYTES + 1);
    struct Case {
        fs::path path;
        const char* message;
    };
    const Case cases[] = {
        {dir / "no-existe.txt", "no se pudo leer el archivo: el archivo no existe"},
        {dir / "carpeta.txt", "no se pudo leer el archivo: es una carpeta"},
        // A FIFO must not block the analysis waiting for a writer.
        {dir / "tuberia.txt", "no se pudo leer el archivo: no es un archivo normal"},
        {dir / "enorme.txt", "no se pudo leer el archivo: supera el tamaño máximo de 100 MiB"},
    };
    // Every reader in the table, so that a new one is held to the same.
    for (const detail::ReaderEntry& entry : detail::READERS) {
        const std::string_view name = entry.extension;
        for (const Case& c : cases) {
            try {
                // Each reader is called directly on every path, .txt names included, so every
                // reader must give these same four messages whatever format it handles.
                entry.reader(c.path);
                ADD_FAILURE() << name << " read " << c.path;
            } catch (const FileSystemError& e) {
                EXPECT_STREQ(e.what(), c.message) << name << " " << c.path;
            }
        }
    }
}

TEST(Readers, ReportAFileTheyMayNotRead) {
    TempDir dir;
    const fs::path p = dir.write("secreto.txt", "x");
    // With no permission bits left, only a process without root's privileges is refused.
    fs::permissions(p, fs::perms::none);
    // True only for the exact denial message; a read that throws nothing counts as a failure.
    const auto check = [&]() -> bool {
        try {
            extract_plain(p);
        } catch (const FileSystemError& e) {
            return std::string(e.what()) == "no se pudo leer el archivo: permiso denegado";
        }
        return false;
    };
    // Root reads everything: the check runs in a child process that has given up root.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    // nullopt means privileges could not be dropped; otherwise the child exits 0 exactly when
    // check passed.
    const std::optional<int> status = testing::run_unprivileged([&] { return check() ? 0 : 1; });
    if (!status) {
        GTEST_SKIP() << "privileges cannot be dropped on this machine";
    }
    EXPECT_EQ(*status, 0);
}

// ---- DOCX ----

TEST(ExtractDocx, ReadsBodyParagraphsBeforeTableCells) {
    TempDir dir;
    const fs::path p = dir / "orden.docx";
    testing::write_docx_body(p, testing::docx_paragraph("Uno") + testing::docx_paragraph("Dos") +
                                    testing::docx_table({{"A", "B"}, {"C", "D"}}) +
                                    testing::docx_paragraph("Tres"));
    // "Tres" follows the table in the body yet comes out before A to D: body paragraphs first,
    // then cells in row order.
    EXPECT_EQ(extract_docx(p), "Uno\nDos\nTres\nA\nB\nC\nD");
}

struct DocxCase {
    const char* name;
    std::string body;
    std::string text;
};

TEST(ExtractDocx, ReadsWhatAParagraphShows) {
    // The same text box sits in both the Choice and the Fallback branch; textBoxesNotRead expects
    // neither copy in the output.
    const std::string run_with_text_box =
        "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>" +
        testing::docx_paragraph("caja") +
        "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent>" +
        testing::docx_paragraph("caja") +
        "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
    // Tabs give \t, and br and cr give \n. Tab stops, deleted runs, text boxes and section
    // properties give nothing. Every paragraph adds a line, empty ones included, so the empty cell
    // leaves the trailing newline in "l1\nl2\n". A vMerge continuation cell is skipped entirely,
    // and a nested table is read in place inside its cell.
    const DocxCase cases[] = {
        {"tabsBreaksAndHyperlinks",
         "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r>"
         "<w:hyperlink r:id=\"rId9\"><w:r><w:t>enlace</w:t></w:r></w:hyperlink></w:p>",
         "a\tb\nc\nenlace"},
        {"tabStopsAreNotTabs",
         "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" "
         "w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>x</w:t></w:r></w:p>",
         "x"},
        {"preservedSpaceBetweenRuns",
         "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\"> "
         "</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>",
         "a b"},
        {"emptyParagraphsCount", testing::docx_paragraph("Uno") + "<w:p/>" + testing::docx_paragraph("Dos"),
         "Uno\n\nDos"},
        {"entities", testing::docx_paragraph("a & b < c") + "<w:p><w:r><w:t>&#233;</w:t></w:r></w:p>",
         "a & b < c\né"},
        {"deletedTextLeftOutInsertedKept",
         "<w:p><w:del><w:r><w:delText>viejo</w:delText></w:r></w:del>"
         "<w:ins><w:r><w:t>nuevo</w:t></w:r></w:ins></w:p>",
         "nuevo"},
        {"textBoxesNotRead", "<w:p><w:r><w:t>fuera</w:t></w:r>" + run_with_text_box + "</w:p>", "fuera"},
        {"contentControlsCount",
         "<w:sdt><w:sdtPr/><w:sdtContent>" + testing::docx_paragraph("Campo") +
             "</w:sdtContent></w:sdt><w:p><w:sdt><w:sdtContent><w:r><w:t>en línea</w:t></w:r></w:sdtContent>"
             "</w:sdt></w:p>",
         "Campo\nen línea"},
        {"sectionPropertiesIgnored",
         testing::docx_paragraph("Texto") + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>",
         "Texto"},
        {"cellParagraphsJoined",
         "<w:tbl><w:tr><w:tc>" + testing::docx_paragraph("l1") + testing::docx_paragraph("l2") +
             "</w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
         "l1\nl2\n"},
        {"mergedCellsOnce",
         "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + testing::docx_paragraph("A") +
             "</w:tc><w:tc>" + testing::docx_paragraph("B") +
             "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc>" +
             testing::docx_paragraph("D") +
             "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" +
             testing::docx_paragraph("E") + "</w:tc></w:tr></w:tbl>",
         "A\nB\nD\nE"},
        {"nestedTableInCell",
         "<w:tbl><w:tr><w:tc>" + testing::docx_paragraph("antes") + testing::docx_table({{"x", "y"}}) +
             testing::docx_paragraph("después") + "</w:tc></w:tr></w:tbl>",
         "antes\nx\ny\ndespués"},
    };
    TempDir dir;
    for (const DocxCase& c : cases) {
        const fs::path p = dir / (std::string(c.name) + ".docx");
        testing::write_docx_body(p, c.body);
        EXPECT_EQ(extract_docx(p), c.text) << c.name;
    }
}

TEST(ExtractDocx, ReadsTheWordNamespaceUnderAnyPrefix) {
    TempDir dir;
    const fs::path p = dir / "prefijo.docx";
    // The main WordprocessingML namespace is bound to x, so elements must be matched by namespace
    // rather than by the w: prefix.
    testing::write_zip(
        p, {{"word/document.xml",
             "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
             "<x:body><x:p><x:r><x:t>hola</x:t></x:r></x:p></x:body></x:document>"}});
    EXPECT_EQ(extract_docx(p), "hola");
}

TEST(ExtractDocx, GivesValidUtf8WhateverTheReferencesSay) {
    // Numeric references to a surrogate or past U+10FFFF name no character.
    const std::string text = detail::docx_text_from_xml(
        testing::docx_document_xml("<w:p><w:r><w:t>a&#xD800;b&#x110000;c&#0;d</w:t></w:r></w:p>"));
    // Only UTF-8 validity and the leading "a" are required of text that holds references to a
    // surrogate, to a value past U+10FFFF and to 0.
    EXPECT_TRUE(utf8::is_valid(text)) << text;
    EXPECT_EQ(text.substr(0, 1), "a");
}

std::string valid_docx_bytes(const TempDir& dir) {
    const fs::path p = dir / "valido.docx";
    // The forty-fold paragraph gives the deflated entry enough bytes for the flipping in
    // ReportsFilesItCannotRead.
    testing::write_docx(p, {repeat("Un párrafo que se repite. ", 40)});
    return testing::read_file(p);
}

TEST(ExtractDocx, ReportsFilesItCannotRead) {
    TempDir dir;
    const std::string valid = valid_docx_bytes(dir);
    // Flip bytes in the middle of the deflated document.xml, which is the last entry before the directory.
    std::string corrupt = valid;
    // "PK\x01\x02" opens the ZIP central directory, which follows the last entry's data.
    const auto central = corrupt.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // XORs the 40 bytes from 60 to 21 before the directory with 0x5A, damaging the compressed data
    // while the archive still opens as a ZIP.
    for (std::size_t i = central - 60; i < central - 20; ++i) {
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    }
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string sentence;
        bool detail;
    };
    // Returns a maker that writes the captured content under the path's file name inside dir;
    // content is copied in, so the maker outlives the argument.
    const auto bytes = [&dir](std::string content) {
        return [content, &dir](const fs::path& p) { dir.write(p.filename(), content); };
    };
    const std::string damaged = "el DOCX está dañado y no se puede leer";
    // Only truncated, corruptData and malformedXml must carry a parenthesized detail. A PDF
    // renamed .docx is refused as not a ZIP, like plain text. An html root, or a w:document
    // without a body, counts as no Word document.
    const Case cases[] = {
        {"empty", bytes(""), "el DOCX está vacío", false},
        {"text", bytes("esto no es un zip"), "no es un archivo DOCX válido (no es un ZIP)", false},
        {"pdfNamedDocx", bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"),
         "no es un archivo DOCX válido (no es un ZIP)", false},
        {"truncated", bytes(valid.substr(0, valid.size() / 2)), "no es un archivo DOCX válido", true},
        {"corruptData", bytes(corrupt), damaged, true},
        {"noDocumentXml",
         [](const fs::path& p) {
             testing::write_zip(p, {{"word/styles.xml", "<w:styles/>"}});
         },
         "el DOCX no contiene un documento de Word (falta word/document.xml)", false},
        {"malformedXml",
         [](const fs::path& p) {
             testing::write_zip(p, {{"word/document.xml", "<w:document><w:body><w:p>"}});
         },
         damaged, true},
        {"notWordXml",
         [](const fs::path& p) {
             testing::write_zip(p, {{"word/document.xml", "<html/>"}});
         },
         "el DOCX no contiene un documento de Word", false},
        {"noBody",
         [](const fs::path& p) {
             testing::write_zip(p, {{"word/document.xml", "<w:document/>"}});
         },
         "el DOCX no contiene un documento de Word", false},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / (std::string(c.name) + ".docx");
        c.make(p);
        expect_sentence(error_of([&] { extract_docx(p); }), c.sentence, c.detail, c.name);
    }
}

TEST(ExtractDocx, RefusesAZipBomb) {
    TempDir dir;
    const fs::path p = dir / "bomba.docx";
    std::string xml = testing::docx_document_xml(testing::docx_paragraph("x"));
    xml.resize(std::size_t{4} << 20, ' ');
    testing::write_zip(p, {{"word/document.xml", xml}}, 9);
    const std::string honest = testing::read_file(p);
    // The 4 MiB of mostly spaces must pack below 64 KiB, so the file really inflates to far more
    // than it occupies.
    ASSERT_LT(honest.size(), std::size_t{64} << 10);
    // A 1 MiB cap, a quarter of what the entry truly unpacks to.
    const std::size_t cap = std::size_t{1} << 20;
    // Told the truth, the declared size alone refuses the entry.
    EXPECT_EQ(error_of([&] { detail::docx_text_from_bytes(honest, cap); }),
              "el DOCX es demasiado grande al descomprimirlo");
    // Told a small size, the reading itself stops at the cap.
    std::string lying = honest;
    // The headers now claim 100 bytes, so only the limit applied while inflating can stop it.
    testing::forge_uncompressed_sizes(lying, 100);
    EXPECT_EQ(error_of([&] { detail::docx_text_from_bytes(lying, cap); }),
              "el DOCX es demasiado grande al descomprimirlo");
    // With the real cap: an entry that claims more than it is refused before anything is unpacked.
    std::string claimed = honest;
    // Through extract_docx the cap is MAX_DOCX_XML_BYTES; a claim one byte above it is refused
    // from the header before anything is inflated.
    testing::forge_uncompressed_sizes(claimed, static_cast<std::uint32_t>(detail::MAX_DOCX_XML_BYTES + 1));
    const fs::path q = dir.write("enorme.docx", claimed);
    EXPECT_EQ(error_of([&] { extract_docx(q); }), "el DOCX es demasiado grande al descomprimirlo");
}

TEST(ExtractDocx, SurvivesDeeplyNestedXml) {
    // Each wrapper is repeated 200000 deep, and docx_text_from_xml must return without throwing.
    // Hyperlinks and content controls are read through at that depth. Tables nested in cells and
    // unknown elements yield no text.
    const std::size_t depth = 200000;
    struct Case {
        const char* name;
        std::string open;
        std::string close;
        std::string inner;
        std::string text;
    };
    const Case cases[] = {
        {"hyperlinksInAParagraph", "<w:hyperlink>", "</w:hyperlink>", "<w:r><w:t>hondo</w:t></w:r>", "hondo"},
        {"contentControlsInTheBody", "<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>",
         testing::docx_paragraph("hondo"), "hondo"},
        {"tablesInCells", "<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", testing::docx_paragraph("hondo"),
         ""},
        {"unknownElements", "<w:zz>", "</w:zz>", testing::docx_paragraph("oculto"), ""},
    };
    for (const Case& c : cases) {
        std::string body = repeat(c.open, depth) + c.inner + repeat(c.close, depth);
        if (c.open == "<w:hyperlink>") {
            // A hyperlink only counts inside a paragraph, so this case alone gets one around the
            // whole nest.
            body = "<w:p>" + body + "</w:p>";
        }
        std::string text;
        ASSERT_NO_THROW(text = detail::docx_text_from_xml(testing::docx_document_xml(body))) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// ---- PDF ----

TEST(ExtractPdf, JoinsThePagesInOrder) {
    TempDir dir;
    const std::vector<std::string> pages = {"Primera página", "Segunda\nen dos líneas", "Tercera"};
    std::vector<std::string> single;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const fs::path p = dir / ("pagina" + std::to_string(i) + ".pdf");
        // Each page is first written and read alone. The three-page file must equal those pieces
        // joined by "\f", with none after the last, which checks page order and boundaries
        // together.
        testing::write_pdf(p, {pages[i]});
        single.push_back(extract_pdf(p));
        // Only the first seven bytes, the first word of each page, are sought, so layout inside
        // the page does not matter.
        EXPECT_NE(single.back().find(pages[i].substr(0, 7)), std::string::npos) << single.back();
    }
    testing::write_pdf(dir / "tres.pdf", pages);
    EXPECT_EQ(extract_pdf(dir / "tres.pdf"), single[0] + "\f" + single[1] + "\f" + single[2]);
    EXPECT_EQ(normalize_text(extract_pdf(dir / "tres.pdf")), "primera página segunda en dos líneas tercera");
}

TEST(ExtractPdf, PagesWithoutTextGiveEmptyPieces) {
    TempDir dir;
    const fs::path p = dir / "escaneado.pdf";
    testing::write_pdf_content(p, {"0 0 1 rg 72 72 200 200 re f\n", "1 0 0 rg 10 10 50 50 re f\n"});
    // Two pages without text give two empty pieces, leaving a lone form feed between them.
    EXPECT_EQ(extract_pdf(p), "\f");
}

TEST(ExtractPdf, IgnoresTextOutsideThePage) {
    TempDir dir;
    const fs::path p = dir / "recorte.pdf";
    // Only the first string lies on the page; the other two are drawn beyond its edges and must
    // not appear.
    testing::write_pdf_content(
        p, {"BT /F1 12 Tf 72 770 Td (dentro) Tj ET\nBT /F1 12 Tf 900 1200 Td (fuera) Tj ET\n"
            "BT /F1 12 Tf -400 300 Td (izquierda) Tj ET\n"});
    EXPECT_EQ(normalize_text(extract_pdf(p)), "dentro");
}

TEST(ExtractPdf, RefusesAPasswordProtectedFile) {
    TempDir dir;
    const fs::path p = dir / "protegido.pdf";
    // The third argument protects the file with a password. extract_text must pass the PDF
    // reader's message through unchanged.
    testing::write_pdf(p, {"secreto"}, "clave");
    EXPECT_EQ(error_of([&] { extract_pdf(p); }), "el PDF está protegido con contraseña y no se puede leer");
    EXPECT_EQ(error_of([&] { extract_text(p); }), "el PDF está protegido con contraseña y no se puede leer");
}

TEST(ExtractPdf, ReportsFilesItCannotRead) {
    TempDir dir;
    testing::write_pdf(dir / "valido.pdf", {"Texto de prueba"});
    const std::string valid = testing::read_file(dir / "valido.pdf");
    std::string junk;
    // Deterministic non-PDF bytes, the same on every run.
    for (int i = 0; i < 4096; ++i) {
        junk += static_cast<char>((i * 7919 + 13) % 251);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::string sentence;
        // Whether a detail follows in parentheses; MuPDF's own (English) explanation never does.
        bool detail;
    };
    const std::string damaged = "el PDF está dañado y no se puede leer";
    // Every case is compared whole. In bombPageTree the parenthesized text is part of the expected
    // sentence, so detail stays false. That tree declares a billion pages, but its Kids reach one
    // page object only eight times.
    const Case cases[] = {
        {"empty", "", "el PDF está vacío", false},
        {"junk", junk, damaged, false},
        {"text", "no soy un PDF", damaged, false},
        {"headerOnly", valid.substr(0, 15), damaged, false},
        {"docxNamedPdf", valid_docx_bytes(dir), damaged, false},
        // Damaged is damaged, whether MuPDF gives up or rebuilds a document without a single page.
        {"noPages",
         "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Count 0/Kids[]>>endobj "
         "trailer<</Root 1 0 R>>\n%%EOF\n",
         damaged, false},
        // A page tree that reuses its branches: a billion pages in a few bytes would never finish.
        {"bombPageTree",
         "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
         "2 0 obj<</Type/Pages/Count 1000000000/Kids[3 0 R 3 0 R 3 0 R 3 0 R]>>endobj\n"
         "3 0 obj<</Type/Pages/Parent 2 0 R/Count 250000000/Kids[4 0 R 4 0 R]>>endobj\n"
         "4 0 obj<</Type/Page/MediaBox[0 0 10 10]>>endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n",
         damaged + " (declara más páginas de las que contiene)", false},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.write(std::string(c.name) + ".pdf", c.bytes);
        expect_sentence(error_of([&] { extract_pdf(p); }), c.sentence, c.detail, c.name);
    }
}

TEST(ExtractPdf, TruncatedFileGivesTextOrAnError) {
    TempDir dir;
    testing::write_pdf(dir / "valido.pdf", {"Texto de prueba", "Segunda"});
    const std::string valid = testing::read_file(dir / "valido.pdf");
    // MuPDF repairs what it can: a cut file either yields the text of what survived or a clear error.
    for (const std::size_t keep : {valid.size() / 4, valid.size() / 2, valid.size() - 30}) {
        // Cuts at a quarter, at half and at all but the last 30 bytes. Returned text must
        // normalize to nothing or contain "texto", and any error must be exactly the damaged
        // sentence.
        const fs::path p = dir.write("cortado" + std::to_string(keep) + ".pdf", valid.substr(0, keep));
        try {
            const std::string text = extract_pdf(p);
            const std::string words = normalize_text(text);
            EXPECT_TRUE(words.empty() || words.find("texto") != std::string::npos) << text;
        } catch (const Error& e) {
            expect_sentence(e.what(), "el PDF está dañado y no se puede leer", false, "cut");
        }
    }
}

TEST(ExtractPdf, KeepsMemoryWithinItsCap) {
    TempDir dir;
    // Thirty thousand small characters on one page: a few megabytes of MuPDF's text structures.
    std::string content = "BT /F1 4 Tf 2 TL 10 830 Td ";
    // 380 lines of 80 letters, each moved down 2 units by T*, so they run from y = 830 to y = 72.
    for (int line = 0; line < 380; ++line) {
        content += '(';
        content += repeat("abcdefgh", 10);
        content += ") Tj T* ";
    }
    testing::write_pdf_content(dir / "denso.pdf", {content + "ET\n"});
    const std::string bytes = testing::read_file(dir / "denso.pdf");
    // Each line normalizes to 80 letters plus a separating space, less the last one: 380 × 81 − 1
    // = 30779.
    EXPECT_EQ(normalize_text(detail::pdf_text_from_bytes(bytes)).size(), 380u * 81 - 1);
    // With the cap lowered to 768 KiB the same page is too much, and the reader refuses it with
    // the size message.
    EXPECT_EQ(error_of([&] { detail::pdf_text_from_bytes(bytes, std::size_t{768} << 10); }),
              "el PDF es demasiado grande o complejo para leerlo");
}

}  // namespace
}  // namespace tramelo::core
