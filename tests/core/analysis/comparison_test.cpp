// The word-level comparison of two documents: what it reports as changed, what it must not (layout), and
// that its runs always spell both texts back.
#include "tramelo/core/analysis/comparison.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
constexpr TextLayout BLANK = TextLayout::blank_line_paragraphs;
constexpr TextLayout LINES = TextLayout::line_paragraphs;

std::vector<std::string> words_in(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// The runs of one kind and the equal ones, in order: one of the two texts, spelled back.
std::string spelled(const Comparison& c, ChangeKind side) {
    std::string text;
    for (const TextChange& change : c.changes) {
        if (change.kind == ChangeKind::equal || change.kind == side) {
            text += change.text;
        }
    }
    return text;
}

// Equal and removed runs are the first text's words in order, equal and added the second's; the counts
// and the similarity agree with the runs.
void expect_spells_both(const Comparison& c, const std::string& a, TextLayout la, const std::string& b,
                        TextLayout lb) {
    EXPECT_EQ(words_in(spelled(c, ChangeKind::removed)), words_in(comparable_text(a, la)));
    EXPECT_EQ(words_in(spelled(c, ChangeKind::added)), words_in(comparable_text(b, lb)));
    std::size_t equal = 0;
    std::size_t removed = 0;
    std::size_t added = 0;
    for (const TextChange& change : c.changes) {
        EXPECT_FALSE(words_in(change.text).empty()) << "a run without words";
        const std::size_t n = words_in(change.text).size();
        (change.kind == ChangeKind::equal ? equal : change.kind == ChangeKind::removed ? removed : added) += n;
    }
    EXPECT_EQ(removed, c.removed_words);
    EXPECT_EQ(added, c.added_words);
    EXPECT_EQ(equal + removed, c.words_a);
    EXPECT_EQ(equal + added, c.words_b);
    if (c.words_a + c.words_b > 0) {
        EXPECT_DOUBLE_EQ(c.similarity, 2.0 * static_cast<double>(equal) / static_cast<double>(c.words_a + c.words_b));
    }
}

struct Case {
    const char* name;
    std::string a;
    TextLayout layout_a;
    std::string b;
    TextLayout layout_b;
    std::size_t removed;
    std::size_t added;
    std::size_t removed_paragraphs = 0;
    std::size_t added_paragraphs = 0;
};

// Three pages as a PDF gives them: a running header, the page's text, the page number at the bottom.
std::string paged(const std::vector<std::string>& bodies, const std::string& header, bool numbered_footer) {
    std::string text;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        if (p > 0) {
            text += "\f";
        }
        text += header + "\n\n" + bodies[p] + "\n\n";
        if (numbered_footer) {
            text += "Página " + std::to_string(p + 1) + " de " + std::to_string(bodies.size()) + "\n";
        }
    }
    return text;
}

// Pages with nothing but their number at the bottom.
std::string numbered(const std::vector<std::string>& bodies) {
    std::string text;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
        text += (p > 0 ? "\f" : "") + bodies[p] + "\n\n" + std::to_string(p + 1) + "\n";
    }
    return text;
}

const std::vector<std::string> BODIES = {"El contrato se firma\nen Madrid el lunes.",
                                         "Las partes acuerdan\nel precio y la forma de pago.",
                                         "Firmado por ambas\npartes en dos copias."};
const std::string BODY_TEXT = "El contrato se firma en Madrid el lunes.\n"
                              "Las partes acuerdan el precio y la forma de pago.\n"
                              "Firmado por ambas partes en dos copias.";

const Case CASES[] = {
    {"identical", "Uno dos tres.\n\nCuatro.", BLANK, "Uno dos tres.\n\nCuatro.", BLANK, 0, 0},
    {"bothEmpty", "", BLANK, " \n\n\t", BLANK, 0, 0},
    {"firstEmpty", "", BLANK, "hola mundo", BLANK, 0, 2, 0, 1},
    {"secondEmpty", "hola mundo", BLANK, "", BLANK, 2, 0, 1, 0},
    {"runsOfWhitespace", "El  contrato\tse   firma \u00a0hoy", BLANK, "El contrato se firma hoy", BLANK, 0, 0},
    {"reflow", "El contrato se\nfirma hoy en\nMadrid.", BLANK, "El contrato\nse firma hoy\nen Madrid.", BLANK, 0, 0},
    {"crlf", "Uno dos\r\ntres\r\n", BLANK, "Uno dos tres", BLANK, 0, 0},
    {"hyphenAtLineEnd", "El docu-\nmento final", BLANK, "El documento final", BLANK, 0, 0},
    {"softHyphenAtLineEnd", "El docu\u00ad\nmento final", BLANK, "El documento final", BLANK, 0, 0},
    // A hyphen inside a line, or before a capital or a number on the next, is written, not a line's split.
    {"hyphenInsideLine", "el bien-estar", BLANK, "el bienestar", BLANK, 1, 1},
    {"hyphenBeforeCapital", "Castilla-\nLa Mancha", BLANK, "CastillaLa Mancha", BLANK, 2, 1},
    {"hyphenNotJoinedAcrossParagraphs", "docu-\n\nmento", BLANK, "documento", BLANK, 2, 1, 2, 1},
    {"ligature", "la o\ufb01cina", BLANK, "la oficina", BLANK, 0, 0},
    // A PDF whose font maps no text to its space glyph gives the replacement character between words.
    {"replacementCharacterForASpace", "la\ufffdoficina\ufffd\ufffd central", BLANK, "la oficina central", BLANK, 0, 0},
    {"wordChanged", "El precio es cien euros.", BLANK, "El precio es doscientos euros.", BLANK, 1, 1},
    {"paragraphAdded", "Primero va aquí.\n\nSegundo al final.", BLANK,
     "Primero va aquí.\n\nUn párrafo\nnuevo.\n\nSegundo al final.", BLANK, 0, 3, 0, 1},
    {"paragraphRemoved", "Primero.\n\nSe va entero.\n\nTercero.", BLANK, "Primero.\n\nTercero.", BLANK, 3, 0, 1, 0},
    {"wordDoesNotMakeParagraphNew", "Uno dos.\n\nTres cuatro.", BLANK, "Uno dos.\n\nTres cinco cuatro.", BLANK, 0, 1, 0, 0},
    {"wordLinesAgainstWrappedPdf", "Uno dos tres.\nCuatro cinco.", LINES, "Uno dos\ntres.\n\nCuatro\ncinco.", BLANK,
     0, 0},
    {"runningHeaderAndPageNumbers", paged(BODIES, "Informe anual 2026", true), BLANK, BODY_TEXT, LINES, 0, 0},
    {"barePageNumbers", numbered(BODIES) + "\f", BLANK, BODY_TEXT, LINES, 0, 0},
    // A line at the top of one page only is the document's text, not a header.
    {"lineOnOnePageIsKept", paged(BODIES, "Informe", true).insert(0, "Introducción\n"), BLANK, BODY_TEXT, LINES, 1,
     0, 1, 0},
    {"runningLinesNeedPages", "Informe\n\nUno\n\nPágina 1", BLANK, "Uno", BLANK, 3, 0, 2, 0},
};

class ComparisonCases : public ::testing::TestWithParam<Case> {};

TEST_P(ComparisonCases, ReportsOnlyWhatChanged) {
    const Case& c = GetParam();
    const Comparison result = compare_texts(c.a, c.layout_a, c.b, c.layout_b);
    EXPECT_EQ(result.removed_words, c.removed);
    EXPECT_EQ(result.added_words, c.added);
    EXPECT_EQ(result.removed_paragraphs, c.removed_paragraphs);
    EXPECT_EQ(result.added_paragraphs, c.added_paragraphs);
    EXPECT_EQ(result.changed(), c.removed + c.added > 0);
    EXPECT_TRUE(result.exact);
    if (!result.changed()) {
        EXPECT_DOUBLE_EQ(result.similarity, 1.0);
        EXPECT_LE(result.changes.size(), 1u);
    }
    expect_spells_both(result, c.a, c.layout_a, c.b, c.layout_b);
}

INSTANTIATE_TEST_SUITE_P(Texts, ComparisonCases, ::testing::ValuesIn(CASES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Comparison, ChangedWordComesWithItsRunsInOrder) {
    const Comparison c = compare_texts("El precio es cien euros.", BLANK, "El precio es doscientos euros.", BLANK);
    ASSERT_EQ(c.changes.size(), 4u);
    EXPECT_EQ(c.changes[0].kind, ChangeKind::equal);
    EXPECT_EQ(c.changes[0].text, "El precio es");
    EXPECT_EQ(c.changes[1].kind, ChangeKind::removed);
    EXPECT_EQ(c.changes[1].text, " cien");
    EXPECT_EQ(c.changes[2].kind, ChangeKind::added);
    EXPECT_EQ(c.changes[2].text, " doscientos");
    EXPECT_EQ(c.changes[3].kind, ChangeKind::equal);
    EXPECT_EQ(c.changes[3].text, " euros.");
    EXPECT_DOUBLE_EQ(c.similarity, 0.8);
}

TEST(Comparison, KeepsParagraphsAsBlankLines) {
    EXPECT_EQ(comparable_text("Uno\ndos.\n\n\n  Tres   cuatro.", BLANK), "Uno dos.\n\nTres cuatro.");
    EXPECT_EQ(comparable_text("Uno dos.\nTres.", LINES), "Uno dos.\n\nTres.");
    const Comparison c = compare_texts("Uno.", BLANK, "Uno.\n\nDos tres.", BLANK);
    ASSERT_EQ(c.changes.size(), 2u);
    EXPECT_EQ(c.changes[1].text, "\n\nDos tres.");
}

// The length of the longest common subsequence, by the textbook table.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
        }
    }
    return t[a.size()][b.size()];
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// Random texts and edited copies of them: the comparison changes no more words than a plain longest common
// subsequence would, exactly while the stretch is small enough to align whole or the search for the fewest
// edits can afford it, and within a little slack when it is cut at the words both sides share instead
// (which needs words rare enough to cut at, as real text has).
TEST(Comparison, ChangesAboutAsFewWordsAsAPlainLcs) {
    struct Mode {
        const char* name;
        std::size_t exact_cells;
        std::size_t edit_search_work;
        std::size_t smallest_vocabulary;
        std::size_t slack_percent;
    };
    const ComparisonOptions defaults;
    const Mode modes[] = {
        {"alignedWhole", defaults.exact_cells, defaults.edit_search_work, 2, 0},
        {"fewestEdits", 16, defaults.edit_search_work, 2, 0},
        {"cutAtSharedWords", 16, 0, 40, 15},
    };
    std::mt19937 random(7);
    for (const Mode& mode : modes) {
        ComparisonOptions options;
        options.exact_cells = mode.exact_cells;
        options.edit_search_work = mode.edit_search_work;
        for (int round = 0; round < 300; ++round) {
            const std::size_t vocabulary = mode.smallest_vocabulary + random() % 60;
            // Appended: GCC 12 at -O3 warns falsely about a literal plus a temporary string.
            const auto word = [&] { return std::string("p").append(std::to_string(random() % vocabulary)); };
            std::vector<std::string> a(random() % 60);
            for (std::string& w : a) {
                w = word();
            }
            std::vector<std::string> b = a;
            for (std::size_t edits = random() % 8; edits > 0; --edits) {
                const std::size_t at = random() % (b.size() + 1);
                const auto where = b.begin() + static_cast<std::ptrdiff_t>(at);
                switch (random() % 3) {
                    case 0:
                        b.insert(where, word());
                        break;
                    case 1:
                        if (at < b.size()) {
                            b.erase(where);
                        }
                        break;
                    default:
                        if (at < b.size()) {
                            b[at] = word();
                        }
                        break;
                }
            }
            const std::string ta = joined(a);
            const std::string tb = joined(b);
            const Comparison c = compare_texts(ta, BLANK, tb, BLANK, options);
            const std::size_t fewest = a.size() + b.size() - 2 * lcs_length(a, b);
            const std::size_t slack = mode.slack_percent == 0 ? 0 : 2 + (a.size() + b.size()) * mode.slack_percent / 100;
            EXPECT_LE(c.added_words + c.removed_words, fewest + slack) << mode.name << "\n" << ta << "\n" << tb;
            expect_spells_both(c, ta, BLANK, tb, BLANK);
        }
    }
}

TEST(Comparison, StopsWhenAsked) {
    std::stop_source stop;
    stop.request_stop();
    ComparisonOptions options;
    options.watch.stop = stop.get_token();
    EXPECT_THROW(compare_texts("uno dos", BLANK, "uno tres", BLANK, options), CancelledError);
}

// A stretch too large to align whole whose words are all too common to cut at (a hundred times each) is
// shown replaced whole, and the result says it is coarser than it could be.
TEST(Comparison, SaysWhenItIsNotExact) {
    ComparisonOptions options;
    options.exact_cells = 16;
    options.edit_search_work = 0;
    std::string many_a;
    std::string many_b;
    for (int k = 0; k < 100; ++k) {
        many_a += "a ";
        many_b += "b ";
    }
    const std::string a = many_a + many_b;
    const std::string b = many_b + many_a;
    const Comparison c = compare_texts(a, BLANK, b, BLANK, options);
    EXPECT_FALSE(c.exact);
    expect_spells_both(c, a, BLANK, b, BLANK);
}

// A text with more words than the comparison takes is refused in Spanish, not compared for minutes.
TEST(Comparison, RefusesATextOfTooManyWords) {
    std::string huge;
    huge.reserve(2 * (MAX_COMPARED_WORDS + 1));
    for (std::size_t k = 0; k <= MAX_COMPARED_WORDS; ++k) {
        huge += "a ";
    }
    try {
        compare_texts(huge, BLANK, "a", BLANK);
        FAIL() << "compared";
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "el texto tiene más de 5 millones de palabras, demasiadas para compararlo palabra a palabra");
    }
}

// A Word document and the PDF made from it: the PDF wraps the paragraphs, splits a word at a line's end,
// and repeats a header and a numbered footer on every page. Almost nothing is a change.
TEST(Comparison, WordDocumentAgainstItsPdfShowsAlmostNothing) {
    testing::TempDir dir;
    const std::vector<std::string> paragraphs = {
        "El arrendador cede al arrendatario el uso de la vivienda situada en la calle Mayor, número 12, de Salamanca.",
        "La renta mensual es de ochocientos euros, que se pagarán dentro de los cinco primeros días de cada mes.",
        "El arrendatario se compromete a conservar la vivienda en buen estado y a comunicar cualquier desperfecto.",
        "El contrato dura un año y se prorroga por periodos iguales si ninguna de las partes lo denuncia antes.",
        "Las partes se someten a los juzgados de Salamanca para cualquier cuestión que surja de este contrato.",
        "Y en prueba de conformidad firman ambas partes el presente documento por duplicado en el lugar indicado.",
    };
    testing::write_docx(dir / "contrato.docx", paragraphs);
    // Each paragraph wrapped at about fifty characters; "vivienda" split at a line's end.
    std::vector<std::string> pages;
    for (std::size_t p = 0; p < paragraphs.size(); p += 2) {
        std::string page = "Contrato de arrendamiento\n\n";
        for (std::size_t k = p; k < p + 2; ++k) {
            std::string line;
            for (const std::string& w : words_in(paragraphs[k])) {
                if (line.size() + w.size() > 50) {
                    page += line + "\n";
                    line.clear();
                }
                line += (line.empty() ? "" : " ") + w;
            }
            page += line + "\n\n";
        }
        page += "Página " + std::to_string(p / 2 + 1);
        pages.push_back(page);
    }
    const std::size_t at = pages[0].find("vivienda");
    ASSERT_NE(at, std::string::npos);
    pages[0].replace(at, 8, "vi-\nvienda");
    testing::write_pdf(dir / "contrato.pdf", pages);

    const Comparison c = compare_documents(dir / "contrato.docx", dir / "contrato.pdf");
    EXPECT_LT(static_cast<double>(c.added_words + c.removed_words), 0.01 * static_cast<double>(c.words_a + c.words_b))
        << spelled(c, ChangeKind::added);
    EXPECT_GT(c.words_a, 100u);
}

}  // namespace
}  // namespace tramelo::core
