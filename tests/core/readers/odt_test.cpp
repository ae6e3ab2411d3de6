/*
 * Tests the ODT reader at three levels. detail::odt_text_from_xml is given a content.xml built by
 * the support writers. detail::odt_from_bytes is given a whole archive together with a size cap.
 * read_odt, extract_text and extract_document are given files written to a temporary directory.
 * Body paragraphs, headings and list items come out in order, one per line, with the cells of
 * top-level tables after all of them. Notes, comments, text boxes and deleted changes are left
 * out. Dates come from meta.xml, and failing to read them never stops the text from being read.
 */
#include "tramelo/core/readers/odt.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/reading.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/readers/docx.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::repeat;
using testing::error_of;

// Wraps a body fragment in a complete content.xml through the support helper, so each case lists
// only its body markup.
std::string text_of(std::string_view body) {
    return detail::odt_text_from_xml(testing::odt_content_xml(body));
}

// Both .odt and the template extension .OTT in capitals reach this reader through extract_text.
// Nested lists flatten to one line per item. The cells A to D follow the final paragraph Dos even
// though the table comes before it in the body.
TEST(ReadOdt, ReadsParagraphsHeadingsAndListsBeforeTableCells) {
    TempDir dir;
    const std::string body =
        "<text:h text:outline-level=\"1\">Título</text:h>" + testing::odt_paragraph("Uno") +
        "<text:list><text:list-item>" + testing::odt_paragraph("punto") + "<text:list><text:list-item>" +
        testing::odt_paragraph("subpunto") + "</text:list-item></text:list></text:list-item></text:list>" +
        testing::odt_table({{"A", "B"}, {"C", "D"}}) + testing::odt_paragraph("Dos");
    for (const char* name : {"carta.odt", "Plantilla.OTT"}) {
        testing::write_odt(dir / name, body);
        EXPECT_EQ(extract_text(dir / name), "Título\nUno\npunto\nsubpunto\nDos\nA\nB\nC\nD") << name;
    }
}

// The same paragraphs, table and ampersand are written in both formats, and the output must match
// exactly, so the two readers agree on ordering, cell placement and unescaping.
TEST(ReadOdt, ReadsTheSameTextAsTheDocxOfTheSameDocument) {
    TempDir dir;
    const std::vector<std::vector<std::string>> rows = {{"x", "y"}};
    testing::write_docx_body(dir / "a.docx", testing::docx_paragraph("Hola") + testing::docx_table(rows) +
                                                 testing::docx_paragraph("adiós & más"));
    testing::write_odt(dir / "a.odt", testing::odt_paragraph("Hola") + testing::odt_table(rows) +
                                          testing::odt_paragraph("adiós & más"));
    EXPECT_EQ(read_odt(dir / "a.odt").text, extract_docx(dir / "a.docx"));
}

// body is a fragment that text_of wraps into a full content.xml.
struct OdtCase {
    const char* name;
    std::string body;
    std::string text;
};

// keptSpacesTabsAndBreaks: text:s with c="3" adds three spaces after the literal one, giving four,
// and a bare text:s adds one that survives at the paragraph end, which collapsed whitespace would
// not. An empty text:p still gives an empty line. In cellParagraphsJoined the trailing newline
// comes from the second, empty cell. A covered cell beside a spanned one adds no line, and header
// rows are read like other rows. A table nested in a cell is read in place, between the cell's
// paragraphs.
TEST(ReadOdt, ReadsWhatAParagraphShows) {
    const OdtCase cases[] = {
        {"spansLinksAndFields",
         "<text:p>a<text:span text:style-name=\"T1\">b</text:span><text:a xlink:href=\"x\">c</text:a>"
         "<text:page-number>7</text:page-number></text:p>",
         "abc7"},
        {"keptSpacesTabsAndBreaks",
         "<text:p>a <text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d<text:s/></text:p>",
         "a    b\tc\nd "},
        {"whiteSpaceCollapses", "<text:p>\n   uno \n\t dos   </text:p>", "uno dos"},
        {"spaceBetweenSpansKept", "<text:p><text:span>a</text:span> <text:span>b</text:span></text:p>",
         "a b"},
        {"emptyParagraphsCount", testing::odt_paragraph("Uno") + "<text:p/>" + testing::odt_paragraph("Dos"),
         "Uno\n\nDos"},
        {"entities", "<text:p>a &amp; b &lt; c &#233;</text:p>", "a & b < c é"},
        {"notesLeftOut",
         "<text:p>texto<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
         "<text:note-body><text:p>nota</text:p></text:note-body></text:note> sigue</text:p>",
         "texto sigue"},
        {"commentsLeftOut",
         "<text:p>a<office:annotation><text:p>comentario</text:p></office:annotation>b</text:p>", "ab"},
        {"textBoxesNotRead",
         "<text:p>fuera<draw:frame><draw:text-box><text:p>caja</text:p></draw:text-box></draw:frame></"
         "text:p>",
         "fuera"},
        {"deletedChangesLeftOut",
         "<text:tracked-changes><text:changed-region text:id=\"c1\"><text:deletion><text:p>viejo</text:p>"
         "</text:deletion></text:changed-region></text:tracked-changes>"
         "<text:p><text:change text:change-id=\"c1\"/>nuevo</text:p>",
         "nuevo"},
        {"sectionsAndIndexesCount",
         "<text:section>" + testing::odt_paragraph("en sección") +
             "</text:section><text:table-of-content><text:table-of-content-source><text:index-title-template>"
             "Plantilla</text:index-title-template></text:table-of-content-source><text:index-body>" +
             testing::odt_paragraph("Índice") + "</text:index-body></text:table-of-content>",
         "en sección\nÍndice"},
        {"declarationsAndFormsIgnored",
         "<text:sequence-decls><text:sequence-decl text:name=\"Tabla\"/></text:sequence-decls>"
         "<office:forms/>" +
             testing::odt_paragraph("Texto"),
         "Texto"},
        {"cellParagraphsJoined",
         "<table:table><table:table-row><table:table-cell>" + testing::odt_paragraph("l1") +
             testing::odt_paragraph("l2") +
             "</table:table-cell><table:table-cell/></table:table-row></table:table>",
         "l1\nl2\n"},
        {"coveredCellsOnceAndRowGroups",
         "<table:table><table:table-column/><table:table-header-rows><table:table-row>"
         "<table:table-cell table:number-columns-spanned=\"2\">" +
             testing::odt_paragraph("A") +
             "</table:table-cell><table:covered-table-cell/></table:table-row></table:table-header-rows>"
             "<table:table-row><table:table-cell>" +
             testing::odt_paragraph("C") + "</table:table-cell><table:table-cell>" +
             testing::odt_paragraph("D") + "</table:table-cell></table:table-row></table:table>",
         "A\nC\nD"},
        {"nestedTableInCell",
         "<table:table><table:table-row><table:table-cell>" + testing::odt_paragraph("antes") +
             testing::odt_table({{"x", "y"}}) + testing::odt_paragraph("después") +
             "</table:table-cell></table:table-row></table:table>",
         "antes\nx\ny\ndespués"},
    };
    for (const OdtCase& c : cases) {
        EXPECT_EQ(text_of(c.body), c.text) << c.name;
    }
}

// Elements are matched by namespace URI, not by prefix, so o:, t: and a default namespace for text
// all work. The s element with c="2" adds two spaces to the one already present. The last text:p
// uses a prefix no declaration binds here, so "otro espacio" is not read.
TEST(ReadOdt, ReadsTheNamespacesUnderAnyPrefix) {
    const std::string xml =
        "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><o:body><o:text>"
        "<p>hola<s c=\"2\"/>mundo</p><t:table><t:table-row><t:table-cell><p>celda</p></t:table-cell>"
        "</t:table-row></t:table><text:p>otro espacio</text:p></o:text></o:body></o:document-content>";
    EXPECT_EQ(detail::odt_text_from_xml(xml), "hola  mundo\ncelda");
}

// Character references to a surrogate, to a value past U+10FFFF and to zero must still leave valid
// UTF-8. Only the leading a is fixed, so how each bad reference is replaced is left to the reader.
TEST(ReadOdt, GivesValidUtf8WhateverTheReferencesSay) {
    const std::string text = text_of("<text:p>a&#xD800;b&#x110000;c&#0;d</text:p>");
    EXPECT_TRUE(utf8::is_valid(text)) << text;
    EXPECT_EQ(text.substr(0, 1), "a");
}

TEST(ReadOdt, TakesItsDatesFromMetaXml) {
    // Every case falls on the same day; only the hour and minute vary.
    const auto at = [](int h, int mi) { return LocalDateTime{2024, 3, 5, h, mi, 0, 0}; };
    struct Case {
        const char* name;
        std::string meta;
        DocumentDates dates;
    };
    // An unreadable date string such as "ayer" leaves that date empty, just as an absent one does.
    // A missing or truncated meta.xml leaves both dates empty. The text "Texto" is read in every
    // case.
    const Case cases[] = {
        {"both", testing::odt_meta_xml("2024-03-05T10:20:00", "2024-03-05T09:00:00"), {at(10, 20), at(9, 0)}},
        {"onlyCreated", testing::odt_meta_xml("", "2024-03-05T09:00:00"), {{}, at(9, 0)}},
        {"unreadableDate", testing::odt_meta_xml("ayer", "2024-03-05T09:00:00"), {{}, at(9, 0)}},
        {"noMeta", "", {}},
        {"damagedMeta", "<office:document-meta><office:meta><dc:date>2024", {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const fs::path p = dir / (std::string(c.name) + ".odt");
        testing::write_odt(p, testing::odt_paragraph("Texto"), c.meta);
        const Extracted read = extract_document(p);
        EXPECT_EQ(read.text, "Texto") << c.name;
        EXPECT_EQ(read.dates, c.dates) << c.name;
    }
}

// Each case writes a file in its own way, and read_odt must throw with the given message, which is
// caught and returned by error_of.
TEST(ReadOdt, ReportsFilesItCannotRead) {
    TempDir dir;
    testing::write_odt(dir / "valido.odt", testing::odt_paragraph(repeat("Un párrafo que se repite. ", 40)));
    const std::string valid = testing::read_file(dir / "valido.odt");
    // bytes and zip return writers instead of files, so each case's file is created only when the
    // loop reaches it, at a name built from the case name.
    const auto bytes = [&dir](std::string content) {
        return [content, &dir](const fs::path& p) { dir.write(p.filename(), content); };
    };
    const auto zip = [](std::vector<testing::ZipEntry> entries) {
        return [entries](const fs::path& p) { testing::write_zip(p, entries); };
    };
    const std::string spreadsheet =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
        "<office:body><office:spreadsheet/></office:body></office:document-content>";
    const std::string encrypted_manifest =
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
        "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry>"
        "</manifest:manifest>";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;  // a prefix when it ends in " ("
    };
    // docxNamedOdt is a valid ZIP with no content.xml. spreadsheetNamedOdt has a content.xml whose
    // body is not a text document. In encryptedContent the manifest's encryption-data marks
    // content.xml as encrypted, so its unreadable bytes give the password message rather than the
    // damaged-XML one.
    const Case cases[] = {
        {"empty", bytes(""), "el ODT está vacío"},
        {"text", bytes("esto no es un zip"), "no es un archivo ODT válido (no es un ZIP)"},
        {"pdfNamedOdt", bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"), "no es un archivo ODT válido (no es un ZIP)"},
        {"truncated", bytes(valid.substr(0, valid.size() / 2)), "no es un archivo ODT válido ("},
        {"docxNamedOdt", [](const fs::path& p) { testing::write_docx(p, {"hola"}); },
         "el ODT no contiene un documento de texto (falta content.xml)"},
        {"spreadsheetNamedOdt", zip({{"content.xml", spreadsheet}}),
         "el ODT no contiene un documento de texto"},
        {"notOdfXml", zip({{"content.xml", "<html><body/></html>"}}),
         "el ODT no contiene un documento de texto"},
        {"malformedXml", zip({{"content.xml", "<office:document-content><office:body>"}}),
         "el ODT está dañado y no se puede leer ("},
        {"encryptedContent",
         zip({{"META-INF/manifest.xml", encrypted_manifest},
              {"content.xml", std::string("\x8f\x01\xfe\x33", 4)}}),
         "el ODT está protegido con contraseña y no se puede leer"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / (std::string(c.name) + ".odt");
        c.make(p);
        const std::string message = error_of([&] { read_odt(p); });
        // A message ending in " (" is a prefix whose parenthesised detail varies. rfind with
        // position 0 can only match at the start, so it returns 0 exactly when the message begins
        // with the prefix, and the closing ")" is checked apart.
        if (c.message.ends_with(" (")) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
            EXPECT_TRUE(message.ends_with(")")) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
}

// content.xml is padded with spaces to 4 MiB (4 << 20) and compressed at level 9 into an archive
// under 64 KiB. With a 1 MiB cap, the reader must refuse the archive by what it actually inflates.
// This must hold whether the stored sizes are honest or forged down to 100 bytes. It must also
// hold through read_odt when the forged size claims one byte more than MAX_ODT_XML_BYTES.
TEST(ReadOdt, RefusesAZipBomb) {
    TempDir dir;
    std::string xml = testing::odt_content_xml(testing::odt_paragraph("x"));
    xml.resize(std::size_t{4} << 20, ' ');
    testing::write_zip(dir / "bomba.odt", {{"content.xml", xml}}, 9);
    const std::string honest = testing::read_file(dir / "bomba.odt");
    ASSERT_LT(honest.size(), std::size_t{64} << 10);
    const std::size_t cap = std::size_t{1} << 20;
    const std::string too_large = "el ODT es demasiado grande al descomprimirlo";
    EXPECT_EQ(error_of([&] { detail::odt_from_bytes(honest, cap); }), too_large);
    std::string lying = honest;
    testing::forge_uncompressed_sizes(lying, 100);
    EXPECT_EQ(error_of([&] { detail::odt_from_bytes(lying, cap); }), too_large);
    std::string claimed = honest;
    testing::forge_uncompressed_sizes(claimed, static_cast<std::uint32_t>(detail::MAX_ODT_XML_BYTES + 1));
    const fs::path q = dir.write("enorme.odt", claimed);
    EXPECT_EQ(error_of([&] { read_odt(q); }), too_large);
}

TEST(ReadOdt, KeepsTheSpacesItIsAskedForWithinThePartsSize) {
    // Each text:s may ask for billions of spaces; together they get no more than the part's own size.
    const std::string xml =
        testing::odt_content_xml(repeat("<text:p>a<text:s text:c=\"4000000000\"/></text:p>", 100));
    const std::string text = detail::odt_text_from_xml(xml);
    // 200 bytes of slack over the XML's size. Without a limit, 100 paragraphs each asking
    // 4000000000 spaces would expand to about 4×10^11 bytes.
    EXPECT_LE(text.size(), xml.size() + 200);
    // The limit caps the total, so the first paragraph still gets at least two of its spaces.
    EXPECT_EQ(text.substr(0, 3), "a  ");
}

// Each case nests one construct 200000 levels deep. Lists still give their paragraph. Paragraphs
// inside deeply nested tables, and under unknown elements, give no text.
TEST(ReadOdt, SurvivesDeeplyNestedXml) {
    const std::size_t depth = 200000;
    struct Case {
        const char* name;
        std::string open;
        std::string close;
        std::string inner;
        std::string text;
    };
    const Case cases[] = {
        {"spansInAParagraph", "<text:span>", "</text:span>", "hondo", "hondo"},
        {"listsInTheBody", "<text:list><text:list-item>", "</text:list-item></text:list>",
         testing::odt_paragraph("hondo"), "hondo"},
        {"tablesInCells", "<table:table><table:table-row><table:table-cell>",
         "</table:table-cell></table:table-row></table:table>", testing::odt_paragraph("hondo"), ""},
        {"unknownElements", "<text:zz>", "</text:zz>", testing::odt_paragraph("oculto"), ""},
    };
    for (const Case& c : cases) {
        std::string body = repeat(c.open, depth) + c.inner + repeat(c.close, depth);
        // The span case is wrapped in one text:p, so its innermost text is paragraph content.
        if (c.open == "<text:span>") {
            body = "<text:p>" + body + "</text:p>";
        }
        std::string text;
        ASSERT_NO_THROW(text = text_of(body)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
