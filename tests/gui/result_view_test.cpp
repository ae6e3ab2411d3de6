// The result view: chips, engine line, cards, tune panel and confirmation sentence, rendered from results
// built by hand so that every case is exact.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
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

const QString PADLOCK = QStringLiteral("🔒 nada salió de tu equipo");
const QString EMPTY_TEXT = QStringLiteral("No se encontraron documentos similares para agrupar.");
const QString NO_DOCUMENTS = QString::fromUtf8(core::NO_DOCUMENTS_TEXT);

class ResultViewTest : public testing::WindowTest {
protected:
    QStringList chips() const { return testing::chip_texts(*window); }
    QString chip_kind(const QString& text) const {
        for (int i = 0; i < ui(*window).chips_row->count(); ++i) {
            if (auto* label = qobject_cast<QLabel*>(ui(*window).chips_row->itemAt(i)->widget());
                label != nullptr && label->text() == text) {
                return label->property("chip").toString();
            }
        }
        return {};
    }
    // What the results area holds, top to bottom: a label's text, or the card kind of a frame.
    QStringList results() const { return testing::result_entries(*window); }
    // Whether `image` has a pixel of exactly `colour` ("#rrggbb").
    static bool has_colour(const QImage& image, const QString& colour) {
        const QRgb wanted = QColor(colour).rgb();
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
        window = std::make_unique<MainWindow>();
        testing::show_result(*window, c.result);
        EXPECT_EQ(chips(), c.chips);
        EXPECT_EQ(ui(*window).status->text(), c.status);
        EXPECT_EQ(results(), c.results);
        EXPECT_EQ(!ui(*window).tune_frame->isHidden(), c.tune_shown);
        if (c.sentence.isEmpty()) {
            EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
            EXPECT_EQ(ui(*window).confirm_label->text(), QStringLiteral("Nada se ha movido todavía."));
        } else {
            EXPECT_FALSE(ui(*window).confirm_frame->isHidden());
            EXPECT_EQ(ui(*window).confirm_label->text(), c.sentence);
        }
        // The chips sit at the left: a stretch closes the row.
        ASSERT_GT(ui(*window).chips_row->count(), 0);
        EXPECT_NE(ui(*window).chips_row->itemAt(ui(*window).chips_row->count() - 1)->spacerItem(), nullptr);
    }
}

// A reason too long for its line is shortened after its last whole word, never through one; the list's
// tooltip then gives the row whole.
TEST_F(ResultViewTest, LongReasonsAreShortenedByWholeWords) {
    const QFontMetrics metrics(QApplication::font());
    const QString reason = QStringLiteral("el archivo no contiene un documento de Word válido");
    const QString ellipsis = QStringLiteral("…");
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

    core::AnalysisResult result = result_with({group_of("a", 2)}, 0, 1, true);
    testing::show_result(*window, result);
    const ResultModel& model = *ui(*window).results_view->result_model();
    int rows = 0;
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.item(i).kind == ResultItem::card_row) {
            ++rows;
            EXPECT_EQ(model.index(i).data(Qt::ToolTipRole), model.index(i).data(Qt::DisplayRole));
        }
    }
    EXPECT_EQ(rows, 3);
}

TEST_F(ResultViewTest, ChipKinds) {
    testing::show_result(*window, result_with({group_of("a", 3, 1)}, 1, 0, true));
    EXPECT_EQ(chip_kind(QStringLiteral("📄 4 documentos")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(QStringLiteral("📦 1 grupo")), QStringLiteral("accent"));
    EXPECT_EQ(chip_kind(QStringLiteral("👯 1 clon")), QStringLiteral("warn"));
    EXPECT_EQ(chip_kind(QStringLiteral("🗂 1 sin grupo")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(PADLOCK), QStringLiteral("success"));
    testing::show_result(*window, skipping_files(result_with({}, 0, 0, false), 1));
    EXPECT_EQ(chip_kind(QStringLiteral("⚠️ 1 omitido")), QStringLiteral("warn"));
}

TEST_F(ResultViewTest, EveryRenderStartsFromEmpty) {
    testing::show_result(*window, result_with({group_of("a", 3)}, 1, 1, true));
    testing::show_result(*window, result_with({}, 0, 0, false, ""));
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("📄 0 documentos"), PADLOCK}));
    EXPECT_EQ(results(), QStringList{NO_DOCUMENTS});
    EXPECT_TRUE(ui(*window).drop_zone.isNull()) << "the first render takes the drop zone away";
    EXPECT_TRUE(ui(*window).tune_frame->isHidden());
    // An empty result leaves the confirmation bar as the previous render left it.
    EXPECT_FALSE(ui(*window).confirm_frame->isHidden());
    EXPECT_EQ(
        ui(*window).confirm_label->text(),
        QStringLiteral("Se agruparán 3 documentos en 1 carpeta. 2 sueltos irán a «Únicos» (y «No legibles»). "
                       "Nada se ha movido todavía."));
}

TEST_F(ResultViewTest, EmptyResultIsOneSentence) {
    testing::show_result(*window, result_with({}, 0, 0, false, ""));
    EXPECT_EQ(ui(*window).results_stack->currentWidget(), ui(*window).results_view);
    const ResultModel& model = *ui(*window).results_view->result_model();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0).kind, ResultItem::empty);
    EXPECT_EQ(model.index(0).data().toString(), NO_DOCUMENTS);
    EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsSelectable) << "only cards take the keyboard";
}

TEST_F(ResultViewTest, GroupCardShowsSimilarityCloneAndDate) {
    Group g;
    g.label = "Contrato & <alquiler>";
    g.avg_similarity = 0.934;
    const core::LocalDateTime date{2024, 3, 7, 10, 0, 0, 0};
    g.documents = {
        doc({"Contrato v1.pdf", 0.9351, std::nullopt, date}),
        doc({"Contrato \"v2\" 'final'.DOCX", 0.9351}),
        doc({"copia <1>.md", 1.0, std::string("Contrato v1.pdf"), date}),
        doc({"clon huérfano.txt", 1.0, std::string("")}),
        doc({"notas", std::nullopt}),
    };
    AnalysisResult r = result_with({}, 0, 0, true);
    r.groups = {g};
    testing::show_result(*window, r);
    EXPECT_EQ(results(),
              (QStringList{QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")}));
    const std::vector<QStringList> cards = card_lines(*window);
    ASSERT_EQ(cards.size(), 1u);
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
    g.avg_similarity.reset();
    testing::show_result(*window, result_with({g}, 0, 0, true));
    EXPECT_TRUE(card_lines(*window).at(0).at(0).endsWith(QStringLiteral("  ·  — similares")));
}

TEST_F(ResultViewTest, LooseCardRows) {
    AnalysisResult r = result_with({}, 0, 0, false);
    r.singletons = {doc({"a & b.txt", std::nullopt, std::nullopt, core::LocalDateTime{2023, 12, 31}}),
                    doc({"<script>.md"})};
    r.unreadable = {doc({"roto.pdf", {}, {}, {}, "no se pudo abrir <cifrado> & 'raro'"}),
                    doc({"vacío.docx", {}, {}, {}, ""}), doc({"sin mensaje.docx"})};
    r.unreadable.back()->error.reset();
    r.unreadable.back()->text.clear();
    testing::show_result(*window, r);
    const std::vector<QStringList> cards = card_lines(*window);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(results().last(), QStringLiteral("card:loose"));
    EXPECT_EQ(cards[0].size(), 6) << "head and five rows";
    EXPECT_EQ(cards[0][0],
              QStringLiteral("🗂 Sin grupo  ·  5 documentos irán a «Únicos» (y «No legibles»)"));
    EXPECT_EQ(cards[0][1], QStringLiteral("📄 a & b.txt  ·  guardado 2023-12-31"));
    EXPECT_EQ(cards[0][2], QStringLiteral("📝 <script>.md"));
    EXPECT_EQ(cards[0][3], QStringLiteral("• roto.pdf  ·  no legible (no se pudo abrir <cifrado> & 'raro')"));
    EXPECT_EQ(cards[0][4], QStringLiteral("• vacío.docx  ·  no legible"));
    EXPECT_EQ(cards[0][5], QStringLiteral("• sin mensaje.docx  ·  no legible"));
}

// What the search passed over comes last, after the documents without a group, each named by its path below
// the analysed folder with why; its lines paint like the others.
TEST_F(ResultViewTest, SkippedCardRows) {
    AnalysisResult r = result_with({}, 1, 0, false);
    r.skipped_paths = {{"/carpeta/privada", core::SkipReason::folder_unreadable},
                       {"/carpeta/sub/<grande>.txt", core::SkipReason::file_too_large}};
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
    ui(*window).results_view->scrollToBottom();
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// The list holds the lines as data: a large result makes no widget per document, and every line can be
// painted.
TEST_F(ResultViewTest, LargeResultMakesNoWidgetPerDocument) {
    std::vector<Group> groups;
    for (int i = 0; i < 400; ++i) {
        groups.push_back(group_of(testing::numbered("g", i), 5));
    }
    window->resize(840, 720);
    window->show();
    const int widgets_before = static_cast<int>(window->findChildren<QWidget*>().size());
    testing::show_result(*window, result_with(groups, 50, 10, true));
    const int widgets_after = static_cast<int>(window->findChildren<QWidget*>().size());
    EXPECT_LT(widgets_after - widgets_before, 20) << "chips only, never one per document";
    const ResultModel& model = *ui(*window).results_view->result_model();
    EXPECT_EQ(model.rowCount(), 1 + 400 * 7 + 1 + 60 + 1);
    // Painting the first screen and the last one works from the data alone.
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
    ui(*window).results_view->scrollToBottom();
    EXPECT_FALSE(ui(*window).results_view->viewport()->grab().isNull());
}

// Names are shown as they are, never read as markup.
TEST_F(ResultViewTest, MarkupInNamesIsShownAsText) {
    AnalysisResult r = result_with({}, 0, 0, false);
    Group g;
    g.label = "<b>Informe</b> & \"cía\"";
    g.documents = {doc({"<i>uno & 'dos'.txt", 0.92}), doc({"tres.txt", 0.92})};
    r.groups = {g};
    r.singletons = {doc({"a<br>b.md"})};
    testing::show_result(*window, r);
    QStringList shown;
    for (const QStringList& card : card_lines(*window)) {
        shown << card;
    }
    const QString all = shown.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("<b>Informe</b> & \"cía\""))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("<i>uno & 'dos'.txt"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("a<br>b.md"))) << all.toStdString();
}

TEST_F(ResultViewTest, ColourSchemeChangeWithoutResultRebuildsOnlyTheTitle) {
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(COLORS, DARK);
    EXPECT_TRUE(ui(*window).title_label->text().contains(DARK.q("accent")));
    EXPECT_EQ(ui(*window).chips_row->count(), 0);
    EXPECT_FALSE(ui(*window).drop_zone.isNull()) << "nothing rendered";
    EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
}

TEST_F(ResultViewTest, ColourSchemeChangeRecoloursButKeepsWhatTheFlowsShowed) {
    // The state after an organisation: similarities gone, tune panel hidden, completion text in the status line.
    window->resize(840, 720);
    window->show();
    testing::show_result(*window, result_with({group_of("a", 3)}, 1, 0, false));
    ui(*window).status->setText(QStringLiteral("Listo: 4 archivos organizados."));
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
    ui(*window).tune_frame->hide();
    ui(*window).confirm_frame->hide();
    env.set("TRAMELO_THEME", "light");
    refresh_theme(app());
    EXPECT_TRUE(ui(*window).tune_frame->isHidden());
    EXPECT_TRUE(ui(*window).confirm_frame->isHidden());
}

}  // namespace
}  // namespace tramelo::gui
