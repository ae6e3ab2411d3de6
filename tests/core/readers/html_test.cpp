/*
 * Checks the HTML reader through two entry points: detail::html_text turns already-decoded markup
 * into the text a browser would show, and detail::html_text_from_bytes first settles the character
 * set from a byte-order mark, a meta or XML declaration, or the bytes themselves. Files in a
 * temporary directory are read through extract_text to show that .html and .htm names, in any
 * case, reach this reader. Binary content under an HTML name is refused with one fixed message.
 * Deeply and wrongly nested markup must still give exact text without throwing.
 */
#include "tramelo/core/readers/html.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/reading.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::repeat;

// One table row: a label printed when the row fails, the markup given to html_text, and the exact
// expected text, with blocks joined by single newlines and no trailing newline.
struct HtmlCase {
    const char* name;
    std::string html;
    std::string text;
};

// Block elements such as h1, p, div, li, td and th each start a new line, and inline elements join
// without a break. An unclosed p or li ends where the next block starts, so
// "<div>tres<p>cuatro</div>" gives "tres\ncuatro". Nothing is read from title, style, script,
// noscript, template, comments, hidden elements or display:none elements. An unknown entity such
// as &bogus; stays as written.
TEST(ReadHtml, ReadsWhatABrowserShows) {
    const HtmlCase cases[] = {
        {"blocksAreParagraphs",
         "<html><head><title>Título de la pestaña</title></head><body><h1>Acta</h1><p>Uno <b>dos</b></p>"
         "<div>tres<p>cuatro</div><ul><li>a<li>b</ul></body></html>",
         "Acta\nUno dos\ntres\ncuatro\na\nb"},
        {"whiteSpaceCollapses", "<p>\n  uno \t\n dos  </p>  <p> </p>", "uno dos"},
        {"inlineElementsJoin", "<p>con<i>ti</i><span>nuo</span> <a href=\"x\">enlace</a></p>",
         "continuo enlace"},
        {"lineBreaks", "<p>línea uno<br>línea dos<br/>tres</p>", "línea uno\nlínea dos\ntres"},
        {"preKeepsSpaces", "<pre>\n  a   b\n\tc\n</pre><p>x   y</p>", "  a   b\n\tc\nx y"},
        {"scriptsAndStylesUnshown",
         "<style>p { color: red }</style><p>visible</p><script>var s = '<p>no</p>'; if (a < b) {}</script>"
         "<noscript>activa JavaScript</noscript><template><p>plantilla</p></template><p>fin</p>",
         "visible\nfin"},
        {"scriptEndTagAnyCase", "<SCRIPT type=x>document.write('</scr' + 'ipt>')</Script >después",
         "después"},
        {"hiddenElementsUnshown",
         "<p>ver</p><div hidden><p>oculto</p><div>también</div></div><p style=\"color:red; DISPLAY : "
         "none\">no"
         "</p><span style='visibility:hidden'>no</span><p>sí</p>",
         "ver\nsí"},
        {"commentsAndDoctype", "<!DOCTYPE html><!-- <p>comentario</p> --><?php echo 1 ?><p>texto</p>",
         "texto"},
        {"references",
         "<p>a &amp; b &lt;c&gt; &quot;d&quot; &aacute;rbol &ntilde; &euro;&nbsp;5 &#233;&#xE9; &#150; "
         "&bogus; &amp</p>",
         "a & b <c> \"d\" árbol ñ €\u00A05 éé – &bogus; &amp"},
        {"looseLessThan", "<p>a < b y 3<4 </ p></p>", "a < b y 3<4"},
        {"textareaShownAsWritten", "<textarea>uno <b>dos</b> &lt;</textarea>", "uno <b>dos</b> <"},
        {"tableCellsAreParagraphs", "<table><tr><td>A<td>B<tr><th>C</th><td>D</td></table>", "A\nB\nC\nD"},
        {"truncatedTagDropped", "<p>antes</p><p class=\"x", "antes"},
        {"unclosedCommentHidesTheRest", "<p>antes</p><!-- sin cerrar <p>después", "antes"},
        {"unclosedScriptHidesTheRest", "<p>antes</p><script>var x = 1; <p>después", "antes"},
        {"strayEndTagsCloseNothing", "</div></span><div hidden></i>oculto</div>visible", "visible"},
    };
    for (const HtmlCase& c : cases) {
        // Streaming c.name into the failure names the failing row, and EXPECT_EQ rather than
        // ASSERT lets the remaining rows still run.
        EXPECT_EQ(detail::html_text(c.html), c.text) << c.name;
    }
}

// The output is UTF-8 whatever the input encoding. A byte-order mark wins over any declaration, as
// utf8Bom shows by ignoring its meta. A declared UTF-8 or Latin-1 that the bytes contradict is
// overridden by what the bytes are. An unknown label, or UTF-16 named in a meta, falls back to
// detection. ISO-8859-1 is read with the code page 1252 mapping, which is why its quote bytes
// become curly quotes.
TEST(ReadHtml, HonoursTheDeclaredCharacterSet) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The two UTF-16 rows pass an explicit length of 12 to std::string because their literals
    // contain NUL bytes that would otherwise end the string early.
    const Case cases[] = {
        {"undeclaredUtf8", "<p>canci\xC3\xB3n</p>", "canción"},
        {"undeclaredWindows1252", "<p>canci\xF3n \x80</p>", "canción €"},
        {"metaCharset", "<meta charset=\"ISO-8859-15\"><p>\xA4 canci\xF3n</p>", "€ canción"},
        {"httpEquiv",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
         "charset=koi8-r\"><p>\xF0\xD2\xC9\xD7\xC5\xD4</p>",
         "Привет"},
        {"xmlDeclaration", "<?xml version=\"1.0\" encoding='windows-1251'?><p>\xCF\xF0\xE8</p>", "При"},
        {"latin1MeansWindows1252", "<meta charset=iso-8859-1><p>\x93hola\x94</p>", "“hola”"},
        {"utf8ThatIsNot", "<meta charset=\"utf-8\"><p>canci\xF3n</p>", "canción"},
        {"latin1ThatIsUtf8", "<meta charset=\"iso-8859-1\"><p>canci\xC3\xB3n</p>", "canción"},
        {"unknownCharset", "<meta charset=\"klingon\"><p>canci\xF3n</p>", "canción"},
        {"utf16InMetaIsNot", "<meta charset=\"utf-16\"><p>canci\xC3\xB3n</p>", "canción"},
        {"utf8Bom", "\xEF\xBB\xBF<meta charset=\"windows-1252\"><p>canci\xC3\xB3n</p>", "canción"},
        {"utf16LeBom", std::string("\xFF\xFE<\0p\0>\0\xF3\0\xAC\x20", 12), "ó€"},
        {"utf16BeBom", std::string("\xFE\xFF\0<\0p\0>\0\xF3\x20\xAC", 12), "ó€"},
    };
    for (const Case& c : cases) {
        const std::string text = detail::html_text_from_bytes(c.bytes);
        EXPECT_EQ(text, c.text) << c.name;
        // Checked apart from the equality, so a row whose text is wrong still reports whether the
        // output is valid UTF-8.
        EXPECT_TRUE(utf8::is_valid(text)) << c.name;
    }
}

// The empty file gives empty text rather than an error.
TEST(ReadHtml, ReadsPagesThroughTheReaderTable) {
    TempDir dir;
    dir.write("acta.html", "<html><body><h1>Acta</h1><p>Texto</p></body></html>");
    dir.write("ACTA.HTM", "<p>Otra</p>");
    dir.write("vacia.html", "");
    EXPECT_EQ(extract_text(dir / "acta.html"), "Acta\nTexto");
    EXPECT_EQ(extract_text(dir / "ACTA.HTM"), "Otra");
    EXPECT_EQ(extract_text(dir / "vacia.html"), "");
}

// The first two inputs start the way other file formats do. The third is ordinary markup holding a
// single NUL byte, which alone is enough to be refused. All three must give the same message.
TEST(ReadHtml, RefusesBinaryFilesUnderAPagesName) {
    const char* const message = "el HTML no contiene una página web (es un archivo binario)";
    // Explicit lengths keep the embedded NUL bytes inside the strings.
    const std::string cases[] = {
        "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n",
        std::string("PK\x03\x04\x14\0\0\0", 8),
        std::string("<p>a\0b</p>", 10),
    };
    for (const std::string& bytes : cases) {
        // The try/catch compares the exact what() text rather than only checking that an Error is
        // thrown. Reaching ADD_FAILURE means the bytes were accepted.
        try {
            detail::html_text_from_bytes(bytes);
            ADD_FAILURE() << bytes << " was read";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(ReadHtml, SurvivesHostileNesting) {
    const std::size_t depth = 200000;
    // Nesting goes 200000 levels deep. Every unclosed <p> is closed by the next one, so
    // unclosedParagraphs yields 200000 lines of x with no trailing newline. With only 100 <b>
    // levels the hidden <i> is closed normally and the c after it is read.
    const HtmlCase cases[] = {
        {"deepDivs", repeat("<div>", depth) + "hondo" + repeat("</div>", depth), "hondo"},
        {"unclosedParagraphs", repeat("<p>x", depth), repeat("x\n", depth - 1) + "x"},
        // Past the nesting followed, a hidden element's end is lost, but what precedes it is read.
        {"hiddenPastTheCap", repeat("<b>", 2000) + "a<i hidden>b</i>" + repeat("</b>", 2000), "ab"},
        {"hiddenWithinTheCap", repeat("<b>", 100) + "a<i hidden>b</i>c" + repeat("</b>", 100), "ac"},
        // An end tag whose start is far below costs no more than the elements it closes.
        {"manyStrayEndTags", "<a>" + repeat("<b>", 1000) + repeat("</i>", depth) + "fin", "fin"},
    };
    for (const HtmlCase& c : cases) {
        std::string text;
        // ASSERT_NO_THROW stops at the first throwing case, because the comparison after it would
        // compare against an unset string.
        ASSERT_NO_THROW(text = detail::html_text(c.html)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
