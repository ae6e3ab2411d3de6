/*
 * Checks how document dates are read: the W3CDTF and PDF date parsers, the XMP date scan, and the
 * dates that extract_document returns beside the text. Every test runs on OnMadridsClock, whose
 * SetUp sets TZ and calls tzset before any zoned time is converted, so all expected values are
 * Madrid wall time. Each test loops over a table of inputs and expected LocalDateTime values, and
 * names the input in any failure. xmp_packet, deeply_nested and write_pdf_with_xmp build the
 * inputs; the reader tests write their files into a TempDir and read them back through
 * extract_document.
 */
#include "tramelo/core/readers/document_dates.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/readers/extract.hpp"

namespace tramelo::core {
namespace {

using tramelo::testing::EnvGuard;
using tramelo::testing::TempDir;

// Dates with a time zone come out on this computer's clock: the tests pin that clock to Madrid's.
class OnMadridsClock : public ::testing::Test {
protected:
    // tzset makes the C library reload its zone from the new TZ, so every later conversion follows
    // Madrid's rules.
    void SetUp() override {
        env_.set("TZ", "Europe/Madrid");
        tzset();
    }
    void TearDown() override { tzset(); }

private:
    EnvGuard env_;
};

// Wraps the fields in an optional so a row compares directly with a parser's result. Omitted
// fields are zero, so at(2024, 3, 5) is midnight, and us counts microseconds: ".5" gives 500000.
std::optional<LocalDateTime> at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return LocalDateTime{y, mo, d, h, mi, s, us};
}

// Zoned times move onto Madrid's clock: 23:30-02:00 is 01:30 UTC on the 6th, so 02:30 on the 6th.
// Missing parts are filled in, so "2024" becomes January 1 at midnight, and surrounding whitespace
// is dropped. Impossible dates, a bare "+1" offset, trailing text, one-digit fields, year 0 and
// five-digit years give nullopt.
TEST_F(OnMadridsClock, ParsesW3cdtfAndGivesUpOnAnythingElse) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    const Case cases[] = {
        {"2024-03-05T10:20:00Z", at(2024, 3, 5, 11, 20)},  // winter: UTC+1
        {"2024-07-05T10:20:00Z", at(2024, 7, 5, 12, 20)},  // summer: UTC+2
        {"2024-03-05T10:20:00+01:00", at(2024, 3, 5, 10, 20)},
        {"2024-03-05T23:30:00-02:00", at(2024, 3, 6, 2, 30)},
        {"2024-03-05T10:20:00.5Z", at(2024, 3, 5, 11, 20, 0, 500000)},
        {"2024-03-05T10:20Z", at(2024, 3, 5, 11, 20)},
        {"2024-03-05T10:20:00", at(2024, 3, 5, 10, 20)},  // no zone: as written
        {"  2024-03-05T10:20:00Z\n", at(2024, 3, 5, 11, 20)},
        {"2024-03-05", at(2024, 3, 5)},
        {"2024-03", at(2024, 3, 1)},
        {"2024", at(2024, 1, 1)},
        {"2024-02-29", at(2024, 2, 29)},
        {"", std::nullopt},
        {"ayer", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-03-05T25:00:00Z", std::nullopt},
        {"2024-03-05T10:20:00+1", std::nullopt},
        {"2024-03-05T10:20:00Zbasura", std::nullopt},
        {"2024-03-05T", std::nullopt},
        {"2024-3-5", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"99999-01-01", std::nullopt},
    };
    for (const Case& c : cases) {
        // The guillemets make leading and trailing whitespace visible in a failure.
        EXPECT_EQ(parse_w3cdtf(c.text), c.expected) << "«" << c.text << "»";
    }
}

// "D:" and the offset's closing apostrophe are optional, and Z means UTC with or without 00'00'.
// So -05'00' at 10:20 is 15:20 UTC, which is 16:20 in Madrid. A date may stop after any whole
// field, as "D:2024" does. "D:2024030" stops inside the day and gives nullopt.
TEST_F(OnMadridsClock, ParsesPdfDatesAndGivesUpOnAnythingElse) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    const Case cases[] = {
        {"D:20240305102000+01'00'", at(2024, 3, 5, 10, 20)},
        {"D:20240305102000+01'00", at(2024, 3, 5, 10, 20)},
        {"D:20240305102000Z", at(2024, 3, 5, 11, 20)},
        {"D:20240305102000Z00'00'", at(2024, 3, 5, 11, 20)},
        {"D:20240305102000-05'00'", at(2024, 3, 5, 16, 20)},
        {"D:20240305102000", at(2024, 3, 5, 10, 20)},
        {"20240305102000", at(2024, 3, 5, 10, 20)},
        {"D:202403051020", at(2024, 3, 5, 10, 20)},
        {"D:20240305", at(2024, 3, 5)},
        {"D:2024", at(2024, 1, 1)},
        {"", std::nullopt},
        {"D:", std::nullopt},
        {"D:2024030", std::nullopt},
        {"D:20241305", std::nullopt},
        {"D:20240230", std::nullopt},
        {"D:20240305102000+25'00'", std::nullopt},
        {"D:20240305102000 basura", std::nullopt},
        {"martes 5 de marzo", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_pdf_date(c.text), c.expected) << "«" << c.text << "»";
    }
}

// The readers hand over the dates with the text; a missing, damaged or oversized place for them costs the
// dates, never the text.
TEST_F(OnMadridsClock, ReadersYieldTheDocumentsOwnDates) {
    // The first date given to each writer comes back in the first field and the second in the
    // second; solo-creado sets only its second date. A zoned 09:00Z becomes 10:00.
    TempDir dir;
    struct Case {
        const char* name;
        DocumentDates expected;
    };
    testing::write_docx_with_core(dir / "fechas.docx", {"Hola"},
                                  testing::docx_core_xml("2024-03-05T10:20:00Z", "2024-01-02T09:00:00Z"));
    testing::write_docx_with_core(dir / "solo-creado.docx", {"Hola"}, testing::docx_core_xml("", "2024-01-02"));
    // One unparseable date leaves the whole DocumentDates empty.
    testing::write_docx_with_core(dir / "fecha-rota.docx", {"Hola"}, testing::docx_core_xml("el martes"));
    // An unterminated core part is not well-formed XML, so no dates come from it.
    testing::write_docx_with_core(dir / "core-roto.docx", {"Hola"}, "<cp:coreProperties><dcterms:modified>");
    // A valid date followed by 70 KiB of padding: the oversized part is refused whole, readable
    // date included.
    testing::write_docx_with_core(dir / "core-enorme.docx", {"Hola"},
                                  testing::docx_core_xml("2024-03-05") + std::string(70 * 1024, ' '));
    testing::write_docx(dir / "sin-core.docx", {"Hola"});
    testing::write_pdf_dated(dir / "fechas.pdf", {"Hola"}, "D:20240305102000+01'00'", "D:20240102090000Z");
    testing::write_pdf_dated(dir / "fecha-rota.pdf", {"Hola"}, "ayer");
    testing::write_pdf(dir / "sin-info.pdf", {"Hola"});
    // Plain text gets an empty DocumentDates.
    dir.write("notas.txt", "Hola");
    const Case cases[] = {
        {"fechas.docx", {at(2024, 3, 5, 11, 20), at(2024, 1, 2, 10)}},
        {"solo-creado.docx", {std::nullopt, at(2024, 1, 2)}},
        {"fecha-rota.docx", {}},
        {"core-roto.docx", {}},
        {"core-enorme.docx", {}},
        {"sin-core.docx", {}},
        {"fechas.pdf", {at(2024, 3, 5, 10, 20), at(2024, 1, 2, 10)}},
        {"fecha-rota.pdf", {}},
        {"sin-info.pdf", {}},
        {"notas.txt", {}},
    };
    for (const Case& c : cases) {
        const Extracted read = extract_document(dir / c.name);
        EXPECT_EQ(read.dates, c.expected) << c.name;
        // Every case must still yield its text, whatever happened to its dates.
        EXPECT_NE(read.text.find("Hola"), std::string::npos) << c.name;
    }
}

// An XMP packet whose rdf:Description holds `properties` (elements, or attributes when they start with a
// space), with the XMP namespace bound to `prefix`.
std::string xmp_packet(std::string_view properties, std::string_view prefix = "xmp") {
    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description rdf:about=\"\" xmlns:";
    out += prefix;
    out += "=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    // Exactly one of the next two insertions is non-empty. A leading space puts `properties`
    // inside the rdf:Description start tag as attributes; anything else goes between its tags as
    // child elements.
    const bool attributes = !properties.empty() && properties.front() == ' ';
    out += attributes ? properties : std::string_view();
    out += ">";
    out += attributes ? std::string_view() : properties;
    out += "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

// `inner` inside `depth` nested elements.
std::string deeply_nested(std::size_t depth, std::string_view inner) {
    // Depth 2 with "x" gives "<a><a>x</a></a>". Both loops run the same count, so the result is
    // well formed.
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) {
        out += "<a>";
    }
    out += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        out += "</a>";
    }
    return out;
}

// Only names in the XMP namespace count, whatever prefix binds it, and the first value that parses
// wins, so "ayer" is skipped. A malformed packet, one padded past MAX_XMP_BYTES or one nested
// 100000 deep gives no dates at all. The +01:00 create time stays 09:00 because Madrid is UTC+1 in
// January.
TEST_F(OnMadridsClock, ReadsXmpDatesUnderAnyPrefixAndNothingElse) {
    struct Case {
        const char* why;
        std::string packet;
        DocumentDates expected;
    };
    const Case cases[] = {
        {"elements",
         xmp_packet("<xmp:ModifyDate>2024-03-05T10:20:00Z</xmp:ModifyDate>"
                    "<xmp:CreateDate>2024-01-02T09:00:00+01:00</xmp:CreateDate>"),
         {at(2024, 3, 5, 11, 20), at(2024, 1, 2, 9)}},
        {"attributes of the description",
         xmp_packet(" xmp:ModifyDate=\"2024-03-05T10:20:00Z\" xmp:CreateDate=\"2024-01-02\""),
         {at(2024, 3, 5, 11, 20), at(2024, 1, 2)}},
        {"the older prefix", xmp_packet("<xap:ModifyDate>2024-03-05</xap:ModifyDate>", "xap"),
         {at(2024, 3, 5), std::nullopt}},
        {"a date of another namespace is not the document's",
         xmp_packet("<dc:ModifyDate>2024-03-05</dc:ModifyDate><other:CreateDate>2024-03-05</other:CreateDate>"),
         {}},
        {"the first that reads as a date",
         xmp_packet("<xmp:ModifyDate>ayer</xmp:ModifyDate><xmp:ModifyDate>2024-03-05</xmp:ModifyDate>"),
         {at(2024, 3, 5), std::nullopt}},
        {"not well formed", xmp_packet("<xmp:ModifyDate>2024-03-05</xmp:CreateDate>"), {}},
        {"larger than any real packet",
         xmp_packet("<xmp:ModifyDate>2024-03-05</xmp:ModifyDate>") + std::string(MAX_XMP_BYTES, ' '), {}},
        {"nested deeper than any stack", deeply_nested(100000, "<xmp:ModifyDate>2024-03-05</xmp:ModifyDate>"), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmp_dates(c.packet), c.expected) << c.why;
    }
}

// A one-page PDF written by hand: its catalog carries `xmp` as its metadata stream (none when empty), and
// its Info the ModDate and CreationDate given (each left out when empty).
void write_pdf_with_xmp(const std::filesystem::path& path, std::string_view xmp, std::string_view mod_date,
                        std::string_view creation_date = {}) {
    // Objects are numbered by position from 1 to 7: catalog, pages, page, font, metadata, content
    // and Info. Every "N 0 R" reference here and in the trailer depends on that order.
    const std::string page_content = "BT /F1 12 Tf 72 770 Td (Hola) Tj ET";
    std::vector<std::string> objects{
        xmp.empty() ? "<< /Type /Catalog /Pages 2 0 R >>" : "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    // /Length is the data's exact byte count, 35 for page_content; the newline before endstream
    // lies outside it.
    const auto stream = [](std::string_view dictionary, std::string_view data) {
        std::string out = "<< ";
        out.append(dictionary).append(" /Length ").append(std::to_string(data.size())).append(" >>\nstream\n");
        return out.append(data).append("\nendstream");
    };
    // The metadata stream is written even when `xmp` is empty, so content stays object 6 and Info
    // object 7; only the catalog's /Metadata entry depends on `xmp`.
    objects.push_back(stream("/Type /Metadata /Subtype /XML", xmp));
    objects.push_back(stream("", page_content));
    // With both dates empty the Info is just "<< >>".
    std::string info = "<<";
    if (!mod_date.empty()) {
        info.append(" /ModDate (").append(mod_date).append(")");
    }
    if (!creation_date.empty()) {
        info.append(" /CreationDate (").append(creation_date).append(")");
    }
    objects.push_back(info + " >>");
    std::string pdf = "%PDF-1.6\n";
    std::vector<std::size_t> offsets;
    // Each offset is taken before its object is appended, so it points at that object's "N 0 obj"
    // line.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf.append(std::to_string(i + 1)).append(" 0 obj\n").append(objects[i]).append("\nendobj\n");
    }
    const std::size_t xref = pdf.size();
    // Eight entries, objects 0 to 7, where object 0 is the free head entry.
    pdf.append("xref\n0 ").append(std::to_string(objects.size() + 1)).append("\n0000000000 65535 f \n");
    for (const std::size_t offset : offsets) {
        char entry[24];
        // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
        // space, "n", a space and a newline. The 24-byte buffer leaves room for the terminator.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf.append("trailer\n<< /Size ").append(std::to_string(objects.size() + 1));
    pdf.append(" /Root 1 0 R /Info 7 0 R >>\nstartxref\n").append(std::to_string(xref)).append("\n%%EOF\n");
    // Binary mode keeps newline translation from shifting the recorded offsets.
    std::ofstream(path, std::ios::binary) << pdf;
}

// The XMP metadata gives the dates the Info lacks or cannot read; where both have one, the Info's is taken.
TEST_F(OnMadridsClock, PdfReaderTakesTheXmpDatesTheInfoLacks) {
    // The Info wins field by field. In info-y-xmp the zoneless D:20240601120000 stays 12:00, while
    // the creation date comes from XMP as 10:00. An unreadable Info date falls back to XMP, a
    // broken or oversized packet adds nothing, and without XMP only the Info is read.
    TempDir dir;
    struct Case {
        const char* name;
        std::string xmp;
        const char* mod_date;
        const char* creation_date;
        DocumentDates expected;
    };
    const std::string both = xmp_packet("<xmp:ModifyDate>2024-03-05T10:20:00Z</xmp:ModifyDate>"
                                        "<xmp:CreateDate>2024-01-02T09:00:00Z</xmp:CreateDate>");
    const Case cases[] = {
        {"solo-xmp.pdf", both, "", "", {at(2024, 3, 5, 11, 20), at(2024, 1, 2, 10)}},
        {"atributos.pdf", xmp_packet(" xmp:ModifyDate=\"2024-03-05T10:20:00Z\""), "", "",
         {at(2024, 3, 5, 11, 20), std::nullopt}},
        {"info-y-xmp.pdf", both, "D:20240601120000", "", {at(2024, 6, 1, 12), at(2024, 1, 2, 10)}},
        {"info-rota.pdf", both, "ayer", "D:20231201", {at(2024, 3, 5, 11, 20), at(2023, 12, 1)}},
        {"xmp-roto.pdf", "<x:xmpmeta><xmp:ModifyDate>2024-03-05", "", "", {}},
        {"xmp-enorme.pdf", both + std::string(MAX_XMP_BYTES, ' '), "", "", {}},
        {"sin-xmp.pdf", "", "D:20240305", "", {at(2024, 3, 5), std::nullopt}},
    };
    for (const Case& c : cases) {
        write_pdf_with_xmp(dir / c.name, c.xmp, c.mod_date, c.creation_date);
        const Extracted read = extract_document(dir / c.name);
        EXPECT_EQ(read.dates, c.expected) << c.name;
        EXPECT_NE(read.text.find("Hola"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
