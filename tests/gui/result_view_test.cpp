// The result view: chips, engine line, cards, tune panel and confirmation sentence, rendered from results
// built by hand so that every case is exact.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QContextMenuEvent>
#include <QTimer>
#include <QMenu>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "support/analysis_results.hpp"
#include "support/names.hpp"
#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

using testing::ui;
namespace {

using testing::app;
using testing::card_lines;
using testing::doc;
using testing::group_of;
using testing::result_with;
using testing::skipping_files;

using core::AnalysisResult;
using core::DocumentPtr;
using core::Group;

// In every SummaryCases case this chip comes last among the chips, before the closing stretch, and
// ChipKinds expects it styled as success.
const QString PADLOCK = QStringLiteral("🔒 nada salió de tu equipo");
// The text expected in the results area when there are documents but no group, as with a single
// document or two below the threshold.
const QString EMPTY_TEXT = QStringLiteral("No se encontraron documentos similares para agrupar.");
// Taken from the core's messages rather than written out, so that the test follows the core's
// wording for a result with no documents.
const QString NO_DOCUMENTS = QString::fromUtf8(core::NO_DOCUMENTS_TEXT);

// Helpers that read the window back as plain strings, so that each test compares whole lists and
// catches wrong order and extra entries as well as wrong text.
class ResultViewTest : public testing::WindowTest {
protected:
    QStringList chips() const { return testing::chip_texts(*window); }
    // Returns an empty string when no chip has that text, so a missing chip fails the comparison
    // instead of dereferencing null.
    QString chip_kind(const QString& text) const {
        const QWidget* chip = testing::chip_named(*window, text);
        return chip != nullptr ? chip->property("chip").toString() : QString();
    }
    // What the results area holds, top to bottom: a label's text, or the card kind of a frame.
    QStringList results() const { return testing::result_entries(*window); }
    // Whether `image` has a pixel of exactly `colour` ("#rrggbb").
    static bool has_colour(const QImage& image, const QString& colour) {
        // QColor::rgb() sets alpha to 255, so a match needs an opaque pixel of exactly that
        // colour, as a solid card fill gives; blended edge pixels never match.
        const QRgb wanted = QColor(colour).rgb();
        // Returns on the first match, so only an image that lacks the colour is scanned to its
        // last pixel.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == wanted) {
                    return true;
                }
            }
        }
        return false;
    }
};

// Table-driven: each case renders into a fresh window and checks the chips, the engine line, the
// results area, the tune panel and the confirmation sentence together.
TEST_F(ResultViewTest, SummaryCases) {
    const QString engine = QStringLiteral("Motor de comparación: TF-IDF local (n-gramas de caracteres)");
    const QString none = QStringLiteral("Motor de comparación: —");
    struct Case {
        const char* name;
        AnalysisResult result;
        QStringList chips;
        QString status;
        QStringList results;
        bool tune_shown;
        QString sentence;  // empty: the confirmation bar stays hidden with its first text
    };
    // The document chip counts everyone: in "one group of three and two loose", 3 grouped plus 1
    // singleton plus 1 unreadable give 5, and the two loose ones share one "sin grupo" chip.
    // Clones stay in the count: group_of("a", 2, 1) shows 2 documents and 1 clon, and (3, 2) plus
    // (2, 1) show 3 clones. A chip whose count is zero is left out, while the document chip and
    // the padlock always show. Zero takes the plural ("0 documentos"), and in every case
    // tune_shown equals the boolean passed to result_with.
    const Case cases[] = {
        {"no documents",
         result_with({}, 0, 0, false, ""),
         {QStringLiteral("📄 0 documentos"), PADLOCK},
         none,
         {NO_DOCUMENTS},
         false,
         {}},
        {"one document",
         result_with({}, 1, 0, false, ""),
         {QStringLiteral("📄 1 documento"), QStringLiteral("🗂 1 sin grupo"), PADLOCK},
         none,
         {EMPTY_TEXT, QStringLiteral("card:loose")},
         false,
         QStringLiteral("1 suelto irá a «Únicos». Nada se ha movido todavía.")},
        {"two groups of five",
         result_with({group_of("a", 3), group_of("b", 2)}, 0, 0, true),
         {QStringLiteral("📄 5 documentos"), QStringLiteral("📦 2 grupos"), PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group"),
          QStringLiteral("card:group")},
         true,
         QStringLiteral("Se agruparán 5 documentos en 2 carpetas. Nada se ha movido todavía.")},
        {"one group of three and two loose",
         result_with({group_of("a", 3)}, 1, 1, true),
         {QStringLiteral("📄 5 documentos"), QStringLiteral("📦 1 grupo"), QStringLiteral("🗂 2 sin grupo"),
          PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group"),
          QStringLiteral("card:loose")},
         true,
         QStringLiteral(
             "Se agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y «No legibles»). "
             "Nada se ha movido todavía.")},
        {"one clone",
         result_with({group_of("a", 2, 1)}, 0, 0, true),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("📦 1 grupo"), QStringLiteral("👯 1 clon"), PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")},
         true,
         QStringLiteral("Se agruparán 2 documentos en 1 carpeta. Nada se ha movido todavía.")},
        {"three clones in two groups",
         result_with({group_of("a", 3, 2), group_of("b", 2, 1)}, 0, 0, true),
         {QStringLiteral("📄 5 documentos"), QStringLiteral("📦 2 grupos"), QStringLiteral("👯 3 clones"),
          PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group"),
          QStringLiteral("card:group")},
         true,
         QStringLiteral("Se agruparán 5 documentos en 2 carpetas. Nada se ha movido todavía.")},
        {"two documents less alike than the threshold",
         result_with({}, 2, 0, true),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("🗂 2 sin grupo"), PADLOCK},
         engine,
         {EMPTY_TEXT, QStringLiteral("card:loose")},
         true,  // the threshold can be lowered to join them
         QStringLiteral("2 sueltos irán a «Únicos». Nada se ha movido todavía.")},
        {"a group and something the search passed over",
         skipping_files(result_with({group_of("a", 2)}, 0, 0, true), 1),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("⚠️ 1 omitido"), QStringLiteral("📦 1 grupo"),
          PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group"),
          QStringLiteral("card:skipped")},
         true,
         QStringLiteral("Se agruparán 2 documentos en 1 carpeta. Nada se ha movido todavía.")},
        {"groups after an organisation (no similarities kept)",
         result_with({group_of("a", 2)}, 0, 0, false),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("📦 1 grupo"), PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")},
         false,
         QStringLiteral("Se agruparán 2 documentos en 1 carpeta. Nada se ha movido todavía.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so no case inherits chips, folds or panel states from the
        // one before; re-rendering one window is EveryRenderStartsFromEmpty's to check.
        window = std::make_unique<MainWindow>();
        testing::show_result(*window, c.result);
        EXPECT_EQ(chips(), c.chips);
        // The status label carries the engine line, with a dash when the result names no engine.
        EXPECT_EQ(ui(*window).status->text(), c.status);
        EXPECT_EQ(results(), c.results);
        // Checked with isHidden rather than isVisible because this window is never shown, and
        // isVisible would then be false for every widget; isHidden reflects only explicit hide and
        // show calls.
        EXPECT_EQ(!ui(*window).tune_frame->isHidden(), c.tune_shown);
        // An empty expected sentence means the render never set the label, so it still holds its
        // initial text.
        if (c.sentence.isEmpty()) {
            EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
            EXPECT_EQ(ui(*window).confirm_label->text(), QStringLiteral("Nada se ha movido todavía."));
        } else {
            EXPECT_FALSE(ui(*window).confirm_frame->isHidden());
            EXPECT_EQ(ui(*window).confirm_label->text(), c.sentence);
        }
        // The chips sit at the left: a stretch closes the row.
        ASSERT_GT(ui(*window).chips_row->count(), 0);
        // spacerItem() is non-null only for a spacer or stretch item, so this proves that the last
        // entry in the row is the stretch pushing the chips left.
        EXPECT_NE(ui(*window).chips_row->itemAt(ui(*window).chips_row->count() - 1)->spacerItem(), nullptr);
    }
}

// A reason too long for its line is shortened after its last whole word, never through one; the list's
// tooltip then gives the row whole.
TEST_F(ResultViewTest, LongReasonsAreShortenedByWholeWords) {
    // Widths come from the same metrics passed to elided_by_words, so each case sits exactly on a
    // boundary whatever the platform font is.
    const QFontMetrics metrics(QApplication::font());
    const QString reason = QStringLiteral("el archivo no contiene un documento de Word válido");
    const QString ellipsis = QStringLiteral("…");
    // The cases trace the word rule. The text's own width keeps it whole. The width of "el archivo
    // no contiene un doc…" would cut "documento" mid-word, so the cut falls back to the last whole
    // word, "un", plus the ellipsis. "el…" fits exactly. A width of 1 fits nothing, and the
    // ellipsis alone is still returned.
    const struct {
        int width;
        QString shown;
    } cases[] = {
        {metrics.horizontalAdvance(reason), reason},
        {metrics.horizontalAdvance(QStringLiteral("el archivo no contiene un doc…")),
         QStringLiteral("el archivo no contiene un…")},
        {metrics.horizontalAdvance(QStringLiteral("el…")), QStringLiteral("el…")},
        {1, ellipsis},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::elided_by_words(reason, metrics, c.width), c.shown) << c.width;
    }

    // One group of two plus one unreadable gives three document rows once every card is unfolded.
    core::AnalysisResult result = result_with({group_of("a", 2)}, 0, 1, true);
    testing::show_result(*window, result);
    // The loose card starts folded, so its unreadable row is in the model only after unfolding.
    testing::unfold_all(*window);
    const ResultModel& model = *ui(*window).results_view->result_model();
    int rows = 0;
    // Only card_row lines are counted, because heads and other lines carry no document and need no
    // full-text tooltip.
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.item(i).kind == ResultItem::card_row) {
            ++rows;
            EXPECT_EQ(model.index(i).data(Qt::ToolTipRole), model.index(i).data(Qt::DisplayRole));
        }
    }
    EXPECT_EQ(rows, 3);
}

TEST_F(ResultViewTest, ChipKinds) {
    // One group of 3 with 1 clone plus 1 singleton gives the 4 documents of the first chip. The
    // kind is the chip's "chip" dynamic property, compared as a string.
    testing::show_result(*window, result_with({group_of("a", 3, 1)}, 1, 0, true));
    EXPECT_EQ(chip_kind(QStringLiteral("📄 4 documentos")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(QStringLiteral("📦 1 grupo")), QStringLiteral("accent"));
    EXPECT_EQ(chip_kind(QStringLiteral("👯 1 clon")), QStringLiteral("warn"));
    EXPECT_EQ(chip_kind(QStringLiteral("🗂 1 sin grupo")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(PADLOCK), QStringLiteral("success"));
    // Zero documents and one skipped path still produce the omitted chip, which shares the warn
    // kind with the clone chip.
    testing::show_result(*window, skipping_files(result_with({}, 0, 0, false), 1));
    EXPECT_EQ(chip_kind(QStringLiteral("⚠️ 1 omitido")), QStringLiteral("warn"));
}

TEST_F(ResultViewTest, EveryRenderStartsFromEmpty) {
    // A full result first, so that the empty render that follows has chips, cards and panels to
    // clear.
    testing::show_result(*window, result_with({group_of("a", 3)}, 1, 1, true));
    testing::show_result(*window, result_with({}, 0, 0, false, ""));
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("📄 0 documentos"), PADLOCK}));
    EXPECT_EQ(results(), QStringList{NO_DOCUMENTS});
    // After any render the drop zone stays gone, even when the new result is empty.
    EXPECT_TRUE(ui(*window).drop_zone.isNull()) << "the first render takes the drop zone away";
    EXPECT_TRUE(ui(*window).tune_frame->isHidden());
    // An empty result leaves the confirmation bar as the previous render left it.
    EXPECT_FALSE(ui(*window).confirm_frame->isHidden());
    // This is the sentence from the first render, which shows that the empty render never touched
    // the label.
    EXPECT_EQ(
        ui(*window).confirm_label->text(),
        QStringLiteral("Se agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y «No legibles»). "
                       "Nada se ha movido todavía."));
}

TEST_F(ResultViewTest, EmptyResultIsOneSentence) {
    testing::show_result(*window, result_with({}, 0, 0, false, ""));
    // Even with no documents the stack shows the list view rather than a separate page: the
    // message is a row of the model.
    EXPECT_EQ(ui(*window).results_stack->currentWidget(), ui(*window).results_view);
    const ResultModel& model = *ui(*window).results_view->result_model();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0).kind, ResultItem::empty);
    EXPECT_EQ(model.index(0).data().toString(), NO_DOCUMENTS);
    // The message row must not be selectable, so that keyboard navigation lands only on cards.
    EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsSelectable) << "only cards take the keyboard";
}

TEST_F(ResultViewTest, GroupCardShowsSimilarityCloneAndDate) {
    Group g;
    // The ampersand and angle brackets in the label check that the head shows it as text, not as
    // markup.
    g.label = "Contrato & <alquiler>";
    // 0.934 shows as 93% in the head, while the members' 0.9351 shows as 94%: 93.51 rounds up, so
    // percentages are rounded, not truncated.
    g.avg_similarity = 0.934;
    // The time part of 10:00 is dropped: rows show the date only, as "guardado 2024-03-07".
    const core::LocalDateTime date{2024, 3, 7, 10, 0, 0, 0};
    // The doc fields here are positional, and the expected lines show their order: name,
    // similarity, the file it is a clone of, and the saved date. The icon follows the extension in
    // any case: pdf, upper-case DOCX, md, and txt or none each get their own. A row with an empty
    // clone source still reads as a clone, with nothing after the phrase, and a row with no
    // similarity shows only its icon and name.
    g.documents = {
        doc({"Contrato v1.pdf", 0.9351, std::nullopt, date}),
        doc({"Contrato \"v2\" 'final'.DOCX", 0.9351}),
        doc({"copia <1>.md", 1.0, std::string("Contrato v1.pdf"), date}),
        doc({"clon huérfano.txt", 1.0, std::string("")}),
        doc({"notas", std::nullopt}),
    };
    // The groups are replaced after result_with, so the hand-built group is the only card, and its
    // head counts all five members, clones included.
    AnalysisResult r = result_with({}, 0, 0, true);
    r.groups = {g};
    testing::show_result(*window, r);
    EXPECT_EQ(results(),
              (QStringList{QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")}));
    const std::vector<QStringList> cards = card_lines(*window);
    ASSERT_EQ(cards.size(), 1u);
    // Each row joins its parts with "  ·  " and leaves out any part the document lacks, such as
    // the percentage for clones and "notas", or the date where none was given.
    EXPECT_EQ(
        cards[0],
        (QStringList{
            QStringLiteral("📦 Contrato & <alquiler>  ·  5 documentos  ·  93% similares"),
            QStringLiteral("📕 Contrato v1.pdf  ·  94% similar  ·  guardado 2024-03-07"),
            QStringLiteral("📘 Contrato \"v2\" 'final'.DOCX  ·  94% similar"),
            QStringLiteral("📝 copia <1>.md  ·  CLON idéntico a Contrato v1.pdf  ·  guardado 2024-03-07"),
            QStringLiteral("📄 clon huérfano.txt  ·  CLON idéntico a "),
            QStringLiteral("📄 notas"),
        }));
}

TEST_F(ResultViewTest, GroupWithoutAverageShowsADash) {
    Group g = group_of("a", 2);
    // With no average the head shows a dash where the percentage would be, never 0%.
    g.avg_similarity.reset();
    testing::show_result(*window, result_with({g}, 0, 0, true));
    EXPECT_TRUE(card_lines(*window).at(0).at(0).endsWith(QStringLiteral("  ·  — similares")));
}

TEST_F(ResultViewTest, LooseCardRows) {
    AnalysisResult r = result_with({}, 0, 0, false);
    // Two singletons, one with a date and one whose extension picks the md icon, followed by the
    // unreadable documents.
    r.singletons = {doc({"a & b.txt", std::nullopt, std::nullopt, core::LocalDateTime{2023, 12, 31}}),
                    doc({"<script>.md"})};
    // The fifth doc field is the error message, which is shown after "no legible:"; markup
    // characters in it appear literally.
    r.unreadable = {doc({"roto.pdf", {}, {}, {}, "no se pudo abrir <cifrado> & 'raro'"}),
                    doc({"vacío.docx", {}, {}, {}, ""}), doc({"sin mensaje.docx"})};
    // Both the error and the text of the last one are emptied, and it reads the same as the one
    // with an empty message: no colon and no reason.
    r.unreadable.back()->error.reset();
    r.unreadable.back()->text.clear();
    testing::show_result(*window, r);
    // While folded, the card shows only its head line.
    ASSERT_EQ(card_lines(*window).at(0).size(), 1) << "the loose card starts folded";
    testing::unfold_all(*window);
    const std::vector<QStringList> cards = card_lines(*window);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(results().last(), QStringLiteral("card:loose"));
    // The head counts 2 singletons plus 3 unreadables, 5 in all, and adds the «No legibles» aside
    // because unreadables are present. Singleton rows, with file icons, come before the bulleted
    // unreadable ones.
    EXPECT_EQ(cards[0].size(), 6) << "head and five rows";
    EXPECT_EQ(cards[0][0],
              QStringLiteral("🗂 Sin grupo  ·  5 documentos irán a «Únicos» (y «No legibles»)"));
    EXPECT_EQ(cards[0][1], QStringLiteral("📄 a & b.txt  ·  guardado 2023-12-31"));
    EXPECT_EQ(cards[0][2], QStringLiteral("📝 <script>.md"));
    EXPECT_EQ(cards[0][3], QStringLiteral("• roto.pdf  ·  no legible: no se pudo abrir <cifrado> & 'raro'"));
    EXPECT_EQ(cards[0][4], QStringLiteral("• vacío.docx  ·  no legible"));
    EXPECT_EQ(cards[0][5], QStringLiteral("• sin mensaje.docx  ·  no legible"));
}

// What the search passed over comes last, after the documents without a group, each named by its path below
// the analysed folder with why; its lines paint like the others.
TEST_F(ResultViewTest, SkippedCardRows) {
    // One singleton gives a loose card, so the skipped card can be seen to come after it.
    AnalysisResult r = result_with({}, 1, 0, false);
    // The expected rows name these paths without their leading /carpeta/. A folder gets the folder
    // icon and a file gets the bullet, each followed by its reason's sentence.
    r.skipped_paths = {{"/carpeta/privada", core::SkipReason::folder_unreadable},
                       {"/carpeta/sub/<grande>.txt", core::SkipReason::file_too_large}};
    // Shown at a real size, so that the viewport grab paints actual rows rather than an empty
    // widget.
    window->resize(800, 600);
    window->show();
    testing::show_result(*window, r);
    EXPECT_EQ(results(),
              (QStringList{EMPTY_TEXT, QStringLiteral("card:loose"), QStringLiteral("card:skipped")}));
    const std::vector<QStringList> cards = card_lines(*window);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1],
              (QStringList{
                  QStringLiteral("⚠️ Omitidos  ·  2 elementos no se incluyeron en el análisis"),
                  QStringLiteral("📁 privada  ·  no se pudo leer la carpeta (permiso denegado)"),
                  QStringLiteral("• sub/<grande>.txt  ·  supera el tamaño máximo de 100 MiB"),
              }));
    // Scrolling to the bottom brings the skipped card, the last in the list, into the grab.
    ui(*window).results_view->scrollToBottom();
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// The list holds the lines as data: a large result makes no widget per document, and every line can be
// painted.
TEST_F(ResultViewTest, LargeResultMakesNoWidgetPerDocument) {
    std::vector<Group> groups;
    // 400 groups of five members each, so that a layout with a widget per row would be caught by
    // the widget count.
    for (int i = 0; i < 400; ++i) {
        groups.push_back(group_of(testing::numbered("g", i), 5));
    }
    window->resize(840, 720);
    window->show();
    // Counted before rendering, so that only the widgets this result adds are measured.
    const int widgets_before = static_cast<int>(window->findChildren<QWidget*>().size());
    // 50 singletons and 10 unreadables make up the loose card's 60 documents.
    testing::show_result(*window, result_with(groups, 50, 10, true));
    const int widgets_after = static_cast<int>(window->findChildren<QWidget*>().size());
    // Fewer than 20 new widgets for 2060 documents (400 × 5 + 60).
    EXPECT_LT(widgets_after - widgets_before, 20) << "chips only, never one per document";
    ResultModel& model = *ui(*window).results_view->result_model();
    // Each group's head, rows and end; the loose card folded to its head and end.
    EXPECT_EQ(model.rowCount(), 400 * 7 + 2);
    // Unfolding adds the loose card's 60 rows: 2800 group lines (head, five rows and an end each),
    // then the loose head, 60 rows and the end, so the count grows from 2802 to 2862.
    testing::unfold_all(*window);
    EXPECT_EQ(model.rowCount(), 400 * 7 + 1 + 60 + 1);
    // Painting the first screen and the last one works from the data alone.
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
    // Scrolling to the end forces the last lines, far from the first screen, to be laid out and
    // painted.
    ui(*window).results_view->scrollToBottom();
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// Names are shown as they are, never read as markup.
TEST_F(ResultViewTest, MarkupInNamesIsShownAsText) {
    // Markup characters in a group label, in a group member and in a loose document; each must
    // appear verbatim among the card lines.
    AnalysisResult r = result_with({}, 0, 0, false);
    Group g;
    g.label = "<b>Informe</b> & \"cía\"";
    g.documents = {doc({"<i>uno & 'dos'.txt", 0.92}), doc({"tres.txt", 0.92})};
    r.groups = {g};
    r.singletons = {doc({"a<br>b.md"})};
    testing::show_result(*window, r);
    // The loose card starts folded, so its row is in the lines only after unfolding.
    testing::unfold_all(*window);
    QStringList shown;
    for (const QStringList& card : card_lines(*window)) {
        shown << card;
    }
    // All card lines are joined into one string, so one contains check per name covers every card
    // at once.
    const QString all = shown.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("<b>Informe</b> & \"cía\""))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("<i>uno & 'dos'.txt"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("a<br>b.md"))) << all.toStdString();
}

TEST_F(ResultViewTest, ColourSchemeChangeWithoutResultRebuildsOnlyTheTitle) {
    // The theme is chosen through an environment variable that refresh_theme reads; env is the
    // fixture's.
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(COLORS, DARK);
    // The title's text embeds the accent colour, so a rebuilt title carries the dark accent.
    EXPECT_TRUE(ui(*window).title_label->text().contains(DARK.q("accent")));
    // No chips, the drop zone still present and the confirmation still hidden: with no result on
    // show, the change touches nothing but the title.
    EXPECT_EQ(ui(*window).chips_row->count(), 0);
    EXPECT_FALSE(ui(*window).drop_zone.isNull()) << "nothing rendered";
    EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
}

TEST_F(ResultViewTest, ColourSchemeChangeRecoloursButKeepsWhatTheFlowsShowed) {
    // The state after an organisation: similarities gone, tune panel hidden, completion text in the status line.
    window->resize(840, 720);
    window->show();
    // The false flag gives the after-organisation state, so the tune panel stays hidden.
    testing::show_result(*window, result_with({group_of("a", 3)}, 1, 0, false));
    // A status text set by hand must survive the change, which shows that the theme change does
    // not write the status line from the result.
    ui(*window).status->setText(QStringLiteral("Listo: 4 archivos organizados."));
    // The light card colour is painted before the change, so the later check for the dark one
    // measures a real change.
    EXPECT_TRUE(has_colour(ui(*window).results_view->viewport()->grab().toImage(), LIGHT.q("surface")));
    ASSERT_FALSE(ui(*window).confirm_frame->isHidden());
    ASSERT_TRUE(ui(*window).tune_frame->isHidden());
    ASSERT_NE(LIGHT.q("muted"), DARK.q("muted"));

    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(ui(*window).status->text(), QStringLiteral("Listo: 4 archivos organizados."));
    EXPECT_TRUE(ui(*window).tune_frame->isHidden());
    EXPECT_FALSE(ui(*window).confirm_frame->isHidden());
    EXPECT_TRUE(ui(*window).title_label->text().contains(DARK.q("accent")));
    // The cards are painted from the live palette: the dark card colour shows, the light one is gone.
    const QImage painted = ui(*window).results_view->viewport()->grab().toImage();
    EXPECT_TRUE(has_colour(painted, DARK.q("surface")));

    // With the similarities still held and the panels hidden by an analysis in progress, a change keeps them
    // hidden.
    window->session().result()->similarity_graph = core::SimilarityGraph{0.5f, {{0, 1, 1.0f}}, {core::SimilaritySum{}}, {1.0f, 1.0f}};
    // Hidden by hand, the same way an analysis in progress hides them.
    ui(*window).tune_frame->hide();
    ui(*window).confirm_frame->hide();
    env.set("TRAMELO_THEME", "light");
    refresh_theme(app());
    // The panels stay hidden across the change even though the result now holds similarities.
    EXPECT_TRUE(ui(*window).tune_frame->isHidden());
    EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
}

// ---- Search, folds, order and chips that lead to their part of the list ----

class ResultListTest : public ResultViewTest {
protected:
    // Both tools are found by object name, so these tests depend on the window keeping the names
    // "searchBox" and "sortBox".
    QLineEdit* search() const { return testing::named<QLineEdit>(*window, "searchBox"); }
    QComboBox* sort() const { return testing::named<QComboBox>(*window, "sortBox"); }
    ResultModel& model() const { return *ui(*window).results_view->result_model(); }
    // The line of the first card of `kind` ("group", "loose", "skipped") on show; -1 when there is none.
    int head_of(const QString& kind) const {
        // Walks the model as it stands, so cards folded or filtered out by a search are seen
        // exactly as the user sees them.
        for (int i = 0; i < model().rowCount(); ++i) {
            if (model().item(i).kind == ResultItem::card_head &&
                model().index(i).data(ResultModel::CardKindRole).toString() == kind) {
                return i;
            }
        }
        return -1;
    }
    // The titles of the cards on show, in order.
    QStringList titles() const {
        // Uses the card's plain title, without icon or counts, so the order checks do not depend
        // on how heads are formatted.
        QStringList out;
        for (int i = 0; i < model().rowCount(); ++i) {
            if (model().item(i).kind == ResultItem::card_head) {
                out << QString::fromStdString(model().card(model().item(i)).title);
            }
        }
        return out;
    }
    void press(QWidget* target, int key) const {
        // sendEvent delivers the key synchronously, so its effect can be checked right after
        // without running an event loop.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    void click_line(int line) const {
        ResultView* view = ui(*window).results_view;
        // Scrolls first so that the line's centre falls inside the viewport, where the click is
        // delivered.
        view->scrollTo(model().index(line));
        const QPoint at = view->visualRect(model().index(line)).center();
        // A press then a release at the same point, the release with no button still held, as a
        // real click gives.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(view->viewport(), &event);
        }
    }

    // Two groups and loose documents, some of them in subfolders, with names that differ in case and accents.
    static AnalysisResult named_result() {
        // The loose card holds 2 singletons plus 1 unreadable, the 3 documents that its head
        // counts in the search cases.
        Group contracts{
            "Contratos", {doc({"Contrato alquiler.pdf"}), doc({"clientes/ana/Contrato.docx"})}, 0.9};
        Group lorries{"Camiones", {doc({"Camión rojo.txt"}), doc({"camion azul.txt"})}, 0.8};
        AnalysisResult r = result_with({contracts, lorries}, 0, 0, true);
        r.singletons = {doc({"notas.md"}), doc({"2023/informe.pdf"})};
        r.unreadable = {doc({"roto.pdf", {}, {}, {}, "está dañado"})};
        return r;
    }
};

TEST_F(ResultListTest, SearchShowsTheDocumentsWhoseNameOrFolderHasTheText) {
    const QString contracts_head = QStringLiteral("📦 Contratos  ·  2 documentos  ·  90% similares");
    const QString lorries_head = QStringLiteral("📦 Camiones  ·  2 documentos  ·  80% similares");
    // The heads keep their full counts and averages whatever the search hides.
    const QString loose_head =
        QStringLiteral("🗂 Sin grupo  ·  3 documentos irán a «Únicos» (y «No legibles»)");
    const QString heading = QStringLiteral("PASO 2 · REVISA LOS GRUPOS");
    const QString no_match =
        QStringLiteral("Ningún documento se llama así. Prueba con otra parte del nombre o de su carpeta.");
    struct Case {
        const char* name;
        QString text;
        std::vector<QStringList> cards;
        QStringList entries;
    };
    // The search trims spaces and ignores case and accents on both sides: "  CAMIÓN AZ " matches
    // "camion azul.txt" but not "Camión rojo.txt", because "az" must follow. A slash matches the
    // folder part. The loose card, folded with no search, opens while it has a match. With no
    // match the heading stays and one sentence replaces the cards.
    const Case cases[] = {
        {"no search: everything, the loose card folded",
         QString(),
         {{contracts_head, QStringLiteral("📕 Contrato alquiler.pdf"),
           QStringLiteral("📘 clientes/ana/Contrato.docx")},
          {lorries_head, QStringLiteral("📄 Camión rojo.txt"), QStringLiteral("📄 camion azul.txt")},
          {loose_head}},
         {heading, QStringLiteral("card:group"), QStringLiteral("card:group"), QStringLiteral("card:loose")}},
        {"a part of a name, in another case; the head keeps its facts",
         QStringLiteral("ALQUILER"),
         {{contracts_head, QStringLiteral("📕 Contrato alquiler.pdf")}},
         {heading, QStringLiteral("card:group")}},
        {"without the accent",
         QStringLiteral("camion"),
         {{lorries_head, QStringLiteral("📄 Camión rojo.txt"), QStringLiteral("📄 camion azul.txt")}},
         {heading, QStringLiteral("card:group")}},
        {"with an accent the name has not",
         QStringLiteral("  CAMIÓN AZ "),
         {{lorries_head, QStringLiteral("📄 camion azul.txt")}},
         {heading, QStringLiteral("card:group")}},
        {"a subfolder",
         QStringLiteral("clientes/"),
         {{contracts_head, QStringLiteral("📘 clientes/ana/Contrato.docx")}},
         {heading, QStringLiteral("card:group")}},
        {"the loose card opens while it matches",
         QStringLiteral("2023"),
         {{loose_head, QStringLiteral("📕 2023/informe.pdf")}},
         {heading, QStringLiteral("card:loose")}},
        {"an unreadable document",
         QStringLiteral("roto"),
         {{loose_head, QStringLiteral("• roto.pdf  ·  no legible: está dañado")}},
         {heading, QStringLiteral("card:loose")}},
        {"nothing", QStringLiteral("presupuesto"), {}, {heading, no_match}},
    };
    testing::show_result(*window, named_result());
    // Checked with isHidden because this window is not shown.
    ASSERT_FALSE(search()->isHidden());
    EXPECT_TRUE(search()->isClearButtonEnabled());
    EXPECT_EQ(search()->placeholderText(), QStringLiteral("Buscar por nombre o carpeta…"));
    // The cases run in sequence in one window, each text replacing the last, and the checks expect
    // the list to be refiltered as soon as setText returns.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        search()->setText(c.text);
        EXPECT_EQ(card_lines(*window), c.cards);
        EXPECT_EQ(results(), c.entries);
    }
    // Escape empties the search, and the list is whole again.
    search()->setText(QStringLiteral("roto"));
    press(search(), Qt::Key_Escape);
    EXPECT_EQ(search()->text(), QString());
    // Back to the first case: the loose card is folded again, just as it was before any search.
    EXPECT_EQ(card_lines(*window), cases[0].cards);
}

TEST_F(ResultListTest, ToolsShowWithCardsAndTheOrderWithTwoGroups) {
    struct Case {
        const char* name;
        AnalysisResult result;
        bool tools;
        bool order;
    };
    // The search box shows with any card, loose documents alone included. The sort box needs at
    // least two groups, because one group has nothing to reorder.
    const Case cases[] = {
        {"no documents", result_with({}, 0, 0, false, ""), false, false},
        {"loose documents only", result_with({}, 3, 0, false), true, false},
        {"one group", result_with({group_of("a", 2)}, 0, 0, true), true, false},
        {"two groups", result_with({group_of("a", 2), group_of("b", 2)}, 0, 0, true), true, true},
    };
    // isVisibleTo(window) asks whether the box would show if the window did, which works while the
    // window itself is still hidden.
    EXPECT_FALSE(search()->isVisibleTo(window.get())) << "the empty state has no search";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::show_result(*window, c.result);
        EXPECT_EQ(search()->isVisibleTo(window.get()), c.tools);
        EXPECT_EQ(sort()->isVisibleTo(window.get()), c.order);
    }
}

TEST_F(ResultListTest, CardsFoldByClickAndKeyboard) {
    testing::show_result(*window, named_result());
    window->resize(840, 720);
    window->show();
    // Lets the shown window lay out, so that the line rectangles the clicks use are real.
    QCoreApplication::processEvents();
    ResultView* view = ui(*window).results_view;
    const int head = head_of(QStringLiteral("group"));
    ASSERT_GE(head, 0);
    const int lines = model().rowCount();
    auto folded = [&] { return model().index(head).data(ResultModel::FoldedRole).toBool(); };
    EXPECT_FALSE(folded()) << "a group card starts open";

    click_line(head);
    EXPECT_TRUE(folded());
    // Folding the first group removes its two document rows; its head and end stay.
    EXPECT_EQ(model().rowCount(), lines - 2);
    click_line(head);
    EXPECT_FALSE(folded());
    EXPECT_EQ(model().rowCount(), lines);

    view->setFocus();
    view->setCurrentIndex(model().index(head));
    // Space, Return and Enter toggle the fold. Left only folds and Right only unfolds, so pressing
    // either twice leaves the state the first press set.
    const struct {
        int key;
        bool folded;
    } keys[] = {{Qt::Key_Space, true},  {Qt::Key_Space, false}, {Qt::Key_Return, true},
                {Qt::Key_Enter, false}, {Qt::Key_Left, true},   {Qt::Key_Left, true},
                {Qt::Key_Right, false}, {Qt::Key_Right, false}};
    for (const auto& k : keys) {
        press(view, k.key);
        EXPECT_EQ(folded(), k.folded) << k.key;
        EXPECT_EQ(view->currentIndex().row(), head) << "the keyboard stays on the head";
    }
    // Every key left the card open at the end, so all its lines are back.
    EXPECT_EQ(model().rowCount(), lines);
    const int loose = head_of(QStringLiteral("loose"));
    EXPECT_TRUE(model().index(loose).data(ResultModel::FoldedRole).toBool())
        << "the loose card starts folded";
    // A click unfolds the loose card: its head plus 2 singletons and 1 unreadable.
    click_line(loose);
    EXPECT_EQ(card_lines(*window).back().size(), 4) << "its head and its three documents";
}

// Folds belong to the result on show: a search opens the cards it matches without forgetting them, the same
// result shown again (in new colours) keeps them, and a new result starts afresh.
TEST_F(ResultListTest, FoldsLastAsLongAsTheResult) {
    testing::show_result(*window, named_result());
    // Card indexes: 0 is the first group and 2 is the loose card after the two groups, which the
    // assertion confirms.
    const std::size_t contracts = 0;
    const std::size_t loose = 2;
    ASSERT_EQ(model().card_at(loose).kind, core::CardKind::loose);
    // Reverse the starting folds: the first group folded and the loose card open.
    model().set_open(contracts, false);
    model().set_open(loose, true);

    search()->setText(QStringLiteral("contrato"));
    EXPECT_TRUE(model().is_open(contracts)) << "a card the search matches shows open";
    // A fold made during a search takes effect at once: only the head line is left.
    model().set_open(contracts, false);
    EXPECT_EQ(card_lines(*window), (std::vector<QStringList>{{card_lines(*window).at(0).at(0)}}));
    // Changing the search text reopens the matching cards and drops the fold made under the old
    // text.
    search()->setText(QStringLiteral("contra"));
    EXPECT_TRUE(model().is_open(contracts)) << "a fold during a search lasts until the search changes";
    search()->clear();
    EXPECT_FALSE(model().is_open(contracts)) << "the folds from before the search come back";
    EXPECT_TRUE(model().is_open(loose));

    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_FALSE(model().is_open(contracts)) << "the same result in new colours";
    EXPECT_TRUE(model().is_open(loose));
    // Clicking ungrouped_cb counts as the same result as well, and the loose card's fold survives
    // it.
    ui(*window).ungrouped_cb->click();
    EXPECT_TRUE(model().is_open(loose)) << "the same result, its loose documents left where they are";

    // A new result object, even one with the same content, resets the folds: the group is open and
    // the loose card folded.
    testing::show_result(*window, named_result());
    EXPECT_TRUE(model().is_open(contracts)) << "a new result starts afresh";
    EXPECT_FALSE(model().is_open(loose));
}

TEST_F(ResultListTest, GroupsFollowTheChosenOrderAndTheRestComesLast) {
    Group small{"beta", {doc({"b1.txt"}), doc({"b2.txt"})}, 0.99};
    Group big{"alfa 10", {doc({"a1.txt"}), doc({"a2.txt"}), doc({"a3.txt"}), doc({"a4.txt"})}, 0.80};
    Group big_alike{"Alfa 2", {doc({"c1.txt"}), doc({"c2.txt"}), doc({"c3.txt"}), doc({"c4.txt"})}, 0.90};
    Group no_average{"gamma", {doc({"d1.txt"}), doc({"d2.txt"})}, std::nullopt};
    // Two singletons and one skipped path add the loose and skipped cards, which every order puts
    // after the groups.
    testing::show_result(*window,
                         skipping_files(result_with({small, big, big_alike, no_average}, 2, 0, true), 1));
    const QStringList rest{QStringLiteral("Sin grupo"), QStringLiteral("Omitidos")};
    struct Case {
        QString shown;
        QStringList titles;
    };
    // By size, ties keep the result's order: alfa 10 comes before Alfa 2 although it is less alike
    // and sorts after it by name. By similarity, gamma, with no average, comes last. By name, case
    // is ignored and numbers compare by value, so "Alfa 2" precedes "alfa 10", where a plain
    // character comparison would put '1' before '2'.
    const Case cases[] = {
        {QStringLiteral("Más documentos primero"),
         QStringList{QStringLiteral("alfa 10"), QStringLiteral("Alfa 2"), QStringLiteral("beta"),
                     QStringLiteral("gamma")} +
             rest},
        {QStringLiteral("Más parecidos primero"),
         QStringList{QStringLiteral("beta"), QStringLiteral("Alfa 2"), QStringLiteral("alfa 10"),
                     QStringLiteral("gamma")} +
             rest},
        {QStringLiteral("Por nombre (A-Z)"), QStringList{QStringLiteral("Alfa 2"), QStringLiteral("alfa 10"),
                                                         QStringLiteral("beta"), QStringLiteral("gamma")} +
                                                 rest},
    };
    ASSERT_EQ(sort()->count(), static_cast<int>(std::size(cases)));
    // The sort box starts on the first order, by size.
    EXPECT_EQ(sort()->currentIndex(), 0);
    for (int i = 0; i < sort()->count(); ++i) {
        SCOPED_TRACE(cases[i].shown.toStdString());
        sort()->setCurrentIndex(i);
        EXPECT_EQ(sort()->currentText(), cases[i].shown);
        EXPECT_EQ(titles(), cases[i].titles);
    }
    // A search keeps the order.
    search()->setText(QStringLiteral("1.txt"));
    // Every group has a member ending in "1.txt". The expected titles include no loose or skipped
    // card, and the four groups keep the chosen name order.
    EXPECT_EQ(titles(), cases[2].titles.mid(0, 4));
    // A new result keeps the sort box's choice instead of going back to the first entry.
    testing::show_result(*window, result_with({small, big}, 0, 0, true));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("alfa 10"), QStringLiteral("beta")}))
        << "a new result keeps the order chosen: by name";
}

// A chip that counts a part of the list is a button that scrolls the list to that part, and puts the
// keyboard there; the others stay words.
TEST_F(ResultListTest, ChipsTakeTheUserToTheirPartOfTheList) {
    // 60 groups of four, with one clone, in group 40 only, for the clone chip to lead to.
    std::vector<Group> groups;
    for (int i = 0; i < 60; ++i) {
        groups.push_back(group_of(testing::numbered("g", i), 4, i == 40 ? 1 : 0));
    }
    window->resize(840, 720);
    window->show();
    // 80 singletons plus 2 unreadables give the 82 loose documents, and 60 × 4 + 82 = 322
    // documents in all, with 3 skipped paths.
    testing::show_result(*window, skipping_files(result_with(groups, 80, 2, true), 3));
    QCoreApplication::processEvents();
    ResultView* view = ui(*window).results_view;
    struct Case {
        QString chip;
        QString kind;  // of the card gone to
        bool row;      // to a row of it rather than its head
        bool at_top;   // the place starts the list's view (the last card can only be scrolled into it)
    };
    // The clone chip leads to the clone's row, and the others lead to a card head. Every place but
    // the skipped card, which is last, is expected to reach the top of the view.
    const Case cases[] = {
        {QStringLiteral("👯 1 clon"), QStringLiteral("group"), true, true},
        {QStringLiteral("🗂 82 sin grupo"), QStringLiteral("loose"), false, true},
        {QStringLiteral("⚠️ 3 omitidos"), QStringLiteral("skipped"), false, false},
        {QStringLiteral("📦 60 grupos"), QStringLiteral("group"), false, true},
    };
    // Chips that count no part of the list stay plain labels and do not act as buttons.
    for (const QString& words : {QStringLiteral("📄 322 documentos"), PADLOCK}) {
        EXPECT_NE(qobject_cast<QLabel*>(testing::chip_named(*window, words)), nullptr) << words.toStdString();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip.toStdString());
        auto* chip = qobject_cast<QPushButton*>(testing::chip_named(*window, c.chip));
        ASSERT_NE(chip, nullptr);
        // TabFocus must be among the chip's focus flags, so that Tab can reach the button.
        EXPECT_NE(chip->focusPolicy() & Qt::TabFocus, 0) << "the keyboard reaches it";
        EXPECT_FALSE(chip->property("chip").toString().isEmpty()) << "styled as the other chips";
        // Each jump starts from the top, so every case measures its own scroll.
        view->scrollToTop();
        chip->click();
        QCoreApplication::processEvents();
        const QModelIndex current = view->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(current.data(ResultModel::CardKindRole).toString(), c.kind);
        EXPECT_EQ(model().item(current.row()).kind, c.row ? ResultItem::card_row : ResultItem::card_head);
        const QRect place = view->visualRect(current);
        EXPECT_TRUE(view->viewport()->rect().contains(place));
        if (c.at_top) {
            EXPECT_EQ(place.top(), 0);
        }
        EXPECT_TRUE(view->hasFocus());
    }
    // The last case, the group chip, leaves the current line on the head of the first group.
    EXPECT_TRUE(view->currentIndex().data().toString().startsWith(QStringLiteral("📦 g0  ·")));
    // Card 60, after groups 0 to 59, is the loose card, which its chip unfolded.
    EXPECT_TRUE(model().is_open(60)) << "the loose card was unfolded";

    // A search that hides the part gone to ends.
    search()->setText(QStringLiteral("g5"));
    // The "g5" search hides the loose card, so going there empties the search.
    qobject_cast<QPushButton*>(testing::chip_named(*window, QStringLiteral("🗂 82 sin grupo")))->click();
    EXPECT_EQ(search()->text(), QString());
    EXPECT_EQ(view->currentIndex().data(ResultModel::CardKindRole).toString(), QStringLiteral("loose"));
    // One it shows stays.
    search()->setText(QStringLiteral("g4"));
    // Here the search shows the clone's row, so the search text is kept.
    qobject_cast<QPushButton*>(testing::chip_named(*window, QStringLiteral("👯 1 clon")))->click();
    EXPECT_EQ(search()->text(), QStringLiteral("g4"));
    EXPECT_TRUE(view->currentIndex().data().toString().contains(QStringLiteral("CLON")));
}

// In a result that took in subfolders, a row names the document's folder below the analysed one: two files
// of one name read apart, on the line and in its tooltip.
TEST_F(ResultListTest, RowsNameTheSubfolderOfTheirDocument) {
    Group g{"Informe",
            {doc({"2022/informe.pdf", 0.9}), doc({"2023/trimestre 1/informe.pdf", 0.9}),
             doc({"informe.pdf", 0.9})},
            0.9};
    window->resize(800, 600);
    window->show();
    testing::show_result(*window, result_with({g}, 0, 0, true));
    // Rows use the platform's separator even though the paths were given with '/', so a path like
    // 2023/trimestre 1 is shown with native separators.
    const QString sep = QDir::separator();
    const QStringList expected{
        QStringLiteral("📕 2022") + sep + QStringLiteral("informe.pdf  ·  90% similar"),
        QStringLiteral("📕 2023") + sep + QStringLiteral("trimestre 1") + sep +
            QStringLiteral("informe.pdf  ·  90% similar"),
        QStringLiteral("📕 informe.pdf  ·  90% similar"),
    };
    // mid(1) skips the head line, leaving one row per document, with the root-level file shown
    // without a folder.
    ASSERT_EQ(card_lines(*window).at(0).mid(1), expected);
    // Each tooltip repeats its whole row, so two files with the same name stay apart even when a
    // line is cut.
    for (int i = 0; i < model().rowCount(); ++i) {
        if (model().item(i).kind == ResultItem::card_row) {
            EXPECT_EQ(model().index(i).data(Qt::ToolTipRole), model().index(i).data(Qt::DisplayRole));
        }
    }
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// Ten thousand documents: the search rebuilds the list's lines only, never a widget per document (how fast
// it answers is window_bench's to measure).
TEST_F(ResultListTest, SearchAtTenThousandDocumentsMakesNoWidgets) {
    std::vector<Group> groups;
    // 800 groups of 4 make 3200 documents, and the 6800 singletons bring the total to ten
    // thousand.
    for (int i = 0; i < 800; ++i) {
        groups.push_back(group_of(testing::numbered("grupo", i), 4));
    }
    window->resize(840, 720);
    window->show();
    testing::show_result(*window, result_with(groups, 6800, 0, true));
    const auto widgets = window->findChildren<QWidget*>().size();
    // The texts include an accented capital and an empty one that restores the whole list; each
    // grab forces the filtered lines to be painted.
    for (const char* text : {"suelto6", "grupo07", "ÚNICO", "", "suelto679"}) {
        search()->setText(QString::fromUtf8(text));
        ui(*window).results_view->viewport()->grab();
    }
    EXPECT_EQ(window->findChildren<QWidget*>().size(), widgets);
    // After the last search only the loose card has matches.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Sin grupo")});
    EXPECT_EQ(card_lines(*window).at(0).size(), 1 + 11) << "suelto679 and suelto6790 to suelto6799";
}

// A group's line of versions reads in the list: its notes under the head, its members earliest first with
// their numbers, the final's badge with its reason where the pointer rests, and whom each is most alike.
TEST_F(ResultListTest, AGroupReadsAsItsLineOfVersions) {
    Group g = group_of("informe", 3);
    g.avg_similarity = 0.84;
    // Versions 2, 3 and 1 are given to members 0, 1 and 2, so that the earliest-first order
    // differs from the stored order.
    const std::vector<int> versions{2, 3, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        g.documents[i]->version = versions[i];
    }
    // Member 0's nearest is member 1 at 0.991, which its row shows as "99 % con v3" because member
    // 1 is version 3.
    g.documents[0]->nearest = core::Nearest{g.documents[1]->path, 0.991};
    // Member 1, version 3, is the final, so its row carries the badge and the reason.
    g.final = g.documents[1];
    g.final_reason = "Versión final propuesta: el nombre dice \"final\".";
    core::AnalysisResult result = result_with({g}, 0, 0, true);
    result.threshold = 0.9;
    window->resize(840, 720);
    window->show();
    testing::show_result(*window, result);

    const ResultModel& model = *ui(*window).results_view->result_model();
    QStringList lines;
    int final_line = -1;
    for (int i = 0; i < model.rowCount(); ++i) {
        const ResultItem kind = model.item(i).kind;
        if (kind == ResultItem::card_note || kind == ResultItem::card_row) {
            lines << model.index(i).data().toString();
            EXPECT_TRUE(model.flags(model.index(i)) & Qt::ItemIsSelectable) << "the keyboard reaches it";
        }
        if (kind == ResultItem::card_row && model.card(model.item(i)).rows[model.item(i).row].final) {
            final_line = i;
        }
    }
    // Two note lines (the final's reason, then the chain note) and three rows, ordered v1
    // informe2, v2 informe0, v3 informe1.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QString::fromStdString(g.final_reason));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Grupo en cadena: "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" v1 informe2.txt"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral(" v2 informe0.txt")) && lines[3].contains(QStringLiteral("99 % con v3")))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].contains(QStringLiteral(" v3 informe1.txt  ·  Versión final"))) << lines[4].toStdString();
    ASSERT_GE(final_line, 0);
    // The final row's tooltip ends with the reason, while the row itself shows only the badge.
    EXPECT_TRUE(model.index(final_line).data(Qt::ToolTipRole).toString().endsWith(QString::fromStdString(g.final_reason)));
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// A document's row opens it with the desktop's application (Enter) and shows it in its folder (the context
// menu, from the keyboard's menu key as from the mouse); a line that is no document offers neither.
TEST_F(ResultListTest, ARowOpensItsDocumentOrShowsItInItsFolder) {
    // Held openings are read back from Dialogs::asked() at the end of the test.
    Dialogs::hold_openings(true);
    window->resize(840, 720);
    window->show();
    core::AnalysisResult result = result_with({group_of("informe", 2)}, 1, 0, true);
    testing::show_result(*window, result);
    ResultView& view = *ui(*window).results_view;
    const ResultModel& model = *view.result_model();
    // Card 0, row 1: the group's second document, informe1, which both expected requests name.
    const int row = model.row_line(0, 1);
    ASSERT_GE(row, 0);
    view.setCurrentIndex(model.index(row));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter on a document row asks for it to be opened.
    QCoreApplication::sendEvent(&view, &enter);

    // The menu is answered as a user would: its action is chosen while it is open.
    const auto choose = [&view](const char* action) {
        // Queued on a zero timer, so that it runs only once the context menu is open and handling
        // events, the moment a user would choose.
        QTimer::singleShot(0, [action] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // Found by object name. When the action is missing the menu is only closed, so
                // nothing is requested, which is what the head line needs.
                if (auto* chosen = menu->findChild<QAction*>(QString::fromUtf8(action))) {
                    chosen->trigger();
                }
                menu->close();
            }
        });
        // Sent with the Keyboard reason, as the menu key gives. Both calls use the same point, so
        // the different outcomes show that the menu follows the current line.
        QContextMenuEvent by_keyboard(QContextMenuEvent::Keyboard, QPoint(0, 0), view.viewport()->mapToGlobal(QPoint(0, 0)));
        QCoreApplication::sendEvent(view.viewport(), &by_keyboard);
    };
    choose("showAction");
    // A card head names no document, so this second call must add no request.
    view.setCurrentIndex(model.index(model.head_line(0)));
    choose("showAction");

    std::vector<std::pair<QString, QString>> asked;
    for (const Dialogs::Asked& a : Dialogs::asked()) {
        asked.emplace_back(a.kind, a.text);
    }
    const QString informe1 = QStringLiteral("/carpeta/informe1.txt");
    // Exactly two requests, open then show, both for informe1.
    EXPECT_EQ(asked, (std::vector<std::pair<QString, QString>>{{QStringLiteral("open"), informe1},
                                                               {QStringLiteral("show"), informe1}}))
        << "a card's head names no document";
}

}  // namespace
}  // namespace tramelo::gui
