/*
 * Tests the RTF reader through detail::rtf_from_bytes and extract_text. The rtf helper puts a font
 * table, colour table and stylesheet before each body, so every case also shows that those groups
 * give no text. Cases cover paragraph and cell breaks, code pages, Unicode escapes with their
 * fallback characters, skipped destinations, dates from the info group, refusal of input that does
 * not start with {\rtf, and malformed or hostile input that must still give valid UTF-8.
 */
#include "tramelo/core/readers/rtf.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/reading.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

using testing::TempDir;
using testing::repeat;

// A document as a word processor writes it: header tables, then `body`.
std::string rtf(std::string_view body, std::string_view code_page = "1252") {
    // code_page is appended right after \ansicpg, which is how a case switches the code page used
    // for \' escapes. The brace added last closes the outer group.
    std::string out = "{\\rtf1\\ansi\\ansicpg";
    out.append(code_page)
        .append("\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Times New Roman;}}")
        .append("{\\colortbl ;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}\\pard\\plain ")
        .append(body)
        .append("}");
    return out;
}

// Keeps only the text of the Extracted result.
std::string text_of(const std::string& document) {
    return detail::rtf_from_bytes(document).text;
}

struct RtfCase {
    const char* name;
    std::string document;
    std::string text;
};

TEST(ReadRtf, ReadsTheBodysParagraphs) {
    const RtfCase cases[] = {
        {"paragraphs", rtf("Uno\\par Dos\\par\n\\par Tres\\par"), "Uno\nDos\n\nTres"},
        {"formattingIsNotText", rtf("{\\b negrita} y {\\i\\fs28 cursiva}\\par"), "negrita y cursiva"},
        {"lineBreaksInTheSourceAreNot", rtf("una \r\nsola l\\'ednea\\par"), "una sola línea"},
        {"symbols", rtf("a\\tab b\\line c\\~d\\emdash e\\_f\\-g \\ldblquote h\\rdblquote  \\{\\}\\\\\\par"),
         "a\tb\nc\u00A0d—e-fg “h” {}\\"},
        {"escapedBytesInTheCodePage", rtf("Espa\\'f1a \\'80 \\'93x\\'94\\par"), "España € “x”"},
        {"declaredCodePage", rtf("\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par", "1251"), "Привет"},
        {"multiByteCodePage", rtf("\\'93\\'fa\\'96\\'7b\\par", "932"), "日本"},
        {"unknownCodePageIsWindows1252", rtf("caf\\'e9\\par", "99999"), "café"},
        {"unicodeWithFallback", rtf("\\u241?and\\'fa \\uc2\\u8364\\'80\\'80 fin\\par"), "ñandú € fin"},
        {"negativeUnicode", rtf("\\u-3913?\\par"), "\xEF\x82\xB7"},
        {"surrogatePair", rtf("\\u-10179?\\u-8704?\\par"), "😀"},
        {"loneSurrogate", rtf("a\\u-10179?b\\par"),
         "a\xEF\xBF\xBD"
         "b"},
        {"fieldResultReadInstructionNot",
         rtf("Ver {\\field{\\*\\fldinst HYPERLINK \"https://x\"}{\\fldrslt enlace}}\\par"), "Ver enlace"},
        {"destinationsSkipped",
         rtf("{\\info{\\title T\\'edtulo}{\\author Ana}}{\\header Cabecera\\par}{\\footer Pie\\par}"
             "Texto{\\footnote\\chftn Nota}{\\*\\annotation comentario} sigue"
             "{\\pict\\pngblip 89504e47}{\\*\\generator Writer}{\\*\\unknownthing oculto}\\par"),
         "Texto sigue"},
        {"binaryDataSkipped", rtf("a{\\pict\\bin5 }{\\}x}b\\par"), "ab"},
        {"tableCellsAreParagraphs",
         rtf("\\trowd\\cellx1000\\cellx2000\\pard\\intbl A\\cell B\\cell\\row\\pard Fin\\par"), "A\nB\nFin"},
        {"listLabelsLeftOut", rtf("{\\listtext\\'95\\tab}Punto\\par{\\pntext 1.\\tab}Otro\\par"),
         "Punto\nOtro"},
    };
    for (const RtfCase& c : cases) {
        EXPECT_EQ(text_of(c.document), c.text) << c.name;
    }
}

TEST(ReadRtf, TakesItsDatesFromTheInfoGroup) {
    const Extracted read =
        detail::rtf_from_bytes(rtf("{\\info{\\creatim\\yr2024\\mo3\\dy5\\hr9\\min30}{"
                                   "\\revtim\\yr2024\\mo3\\dy6\\hr18\\min5}}Hola\\par"));
    EXPECT_EQ(read.text, "Hola");
    // \creatim fills created and \revtim fills modified, with seconds left at zero when absent.
    EXPECT_EQ(read.dates.created, (LocalDateTime{2024, 3, 5, 9, 30, 0, 0}));
    EXPECT_EQ(read.dates.modified, (LocalDateTime{2024, 3, 6, 18, 5, 0, 0}));
    // A date that names no day is left out, not guessed.
    const Extracted bad = detail::rtf_from_bytes(rtf("{\\info{\\revtim\\yr2023\\mo2\\dy29}}x\\par"));
    // 2023 is not a leap year, so February 29 is refused and neither date is set.
    EXPECT_EQ(bad.dates, DocumentDates{});
}

TEST(ReadRtf, ReadsDocumentsThroughTheReaderTable) {
    TempDir dir;
    dir.write("carta.rtf", rtf("Estimada\\par"));
    // Blank lines before {\rtf are accepted, and an .RTF name in capitals still reaches this
    // reader.
    dir.write("CARTA2.RTF", "  \r\n" + rtf("Otra\\par"));
    EXPECT_EQ(extract_text(dir / "carta.rtf"), "Estimada");
    EXPECT_EQ(extract_text(dir / "CARTA2.RTF"), "Otra");
}

TEST(ReadRtf, ReportsFilesThatAreNotRtf) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const char* const not_rtf = "no es un archivo RTF válido (no empieza por «{\\rtf»)";
    // Only empty input has its own message. Everything else that does not start with {\rtf gets
    // the same one, including HTML that contains {\rtf later on.
    const Case cases[] = {
        {"empty", "", "el RTF está vacío"},
        {"text", "esto no es un rtf", not_rtf},
        {"pdfNamedRtf", "%PDF-1.7\n", not_rtf},
        {"htmlNamedRtf", "<html><body>{\\rtf1}</body></html>", not_rtf},
    };
    for (const Case& c : cases) {
        try {
            detail::rtf_from_bytes(c.bytes);
            ADD_FAILURE() << c.name << " was read";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(ReadRtf, SurvivesHostileDocuments) {
    const std::size_t depth = 200000;
    const std::string whole = rtf("Uno\\par {\\b Dos}\\par");
    const RtfCase cases[] = {
        {"truncated", whole.substr(0, whole.size() - 8), "Uno\nD"},
        {"unbalancedClosers", "{\\rtf1 a}}}}b\\par}", "ab"},
        // Past the nesting followed, groups are read as text-less; the groups around them still count.
        {"deepGroups", "{\\rtf1 a" + repeat("{", depth) + "hondo" + repeat("}", depth) + "b\\par}", "ab"},
        {"unclosedGroups", "{\\rtf1 a" + repeat("{x", depth), "a" + repeat("x", detail::MAX_RTF_NESTING - 1)},
        {"binaryLongerThanTheFile", "{\\rtf1 a\\bin999999999999 }}}}", "a"},
        {"hugeParameters", "{\\rtf1\\uc99999999999\\u99999999999 ab\\u-99999999999 c\\par}",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"endsInsideAnEscape", "{\\rtf1 a\\'e", "a"},
        {"endsAfterABackslash", "{\\rtf1 a\\", "a"},
        {"longControlWord", "{\\rtf1 " + repeat("\\", 1) + repeat("z", 100000) + " a\\par}", "a"},
    };
    for (const RtfCase& c : cases) {
        std::string text;
        ASSERT_NO_THROW(text = text_of(c.document)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_TRUE(utf8::is_valid(text)) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
