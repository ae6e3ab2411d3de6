// The result view: chips, engine line, cards, tune panel and confirmation sentence, rendered from results
// built by hand so that every case is exact.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "support/analysis_results.hpp"
#include "tramelo/core/models.hpp"
#include "tramelo/core/summary.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {
namespace {

using testing::app;
using testing::doc;
using testing::group_of;
using testing::result_with;

using core::AnalysisResult;
using core::DocumentPtr;
using core::Group;

const QString PADLOCK = QStringLiteral("🔒 nada salió de tu equipo");
const QString EMPTY_TEXT = QStringLiteral("No se encontraron documentos similares para agrupar.");

class ResultViewTest : public testing::WindowTest {
protected:
    QStringList chips() const { return testing::chip_texts(*window); }
    QString chip_kind(const QString& text) const {
        for (int i = 0; i < window->chips_row->count(); ++i) {
            if (auto* label = qobject_cast<QLabel*>(window->chips_row->itemAt(i)->widget());
                label != nullptr && label->text() == text) {
                return label->property("chip").toString();
            }
        }
        return {};
    }
    // What the results area holds, top to bottom: a label's text, or the card kind of a frame.
    QStringList results() const { return testing::result_entries(*window); }
    // Every label of a card, top to bottom (the head label first, then the rows).
    static std::vector<QLabel*> card_labels(QFrame* card) {
        const QList<QLabel*> found = card->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        return {found.begin(), found.end()};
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
         {EMPTY_TEXT},
         false,
         {}},
        {"one document",
         result_with({}, 1, 0, false, ""),
         {QStringLiteral("📄 1 documentos"), QStringLiteral("🗂 1 sin grupo"), PADLOCK},
         none,
         {EMPTY_TEXT, QStringLiteral("card:loose")},
         false,
         QStringLiteral("1 sueltos irán a «Únicos» / «No legibles». Nada se ha movido todavía.")},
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
         QStringLiteral("Se agruparán 3 documentos en 1 carpetas. 2 sueltos irán a «Únicos» / «No legibles». "
                        "Nada se ha movido todavía.")},
        {"one clone",
         result_with({group_of("a", 2, 1)}, 0, 0, true),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("📦 1 grupo"), QStringLiteral("👯 1 clon"), PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")},
         true,
         QStringLiteral("Se agruparán 2 documentos en 1 carpetas. Nada se ha movido todavía.")},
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
         false,
         QStringLiteral("2 sueltos irán a «Únicos» / «No legibles». Nada se ha movido todavía.")},
        {"groups after an organisation (no matrix)",
         result_with({group_of("a", 2)}, 0, 0, false),
         {QStringLiteral("📄 2 documentos"), QStringLiteral("📦 1 grupo"), PADLOCK},
         engine,
         {QStringLiteral("PASO 2 · REVISA LOS GRUPOS"), QStringLiteral("card:group")},
         false,
         QStringLiteral("Se agruparán 2 documentos en 1 carpetas. Nada se ha movido todavía.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<MainWindow>();
        window->_render_result(c.result);
        EXPECT_EQ(chips(), c.chips);
        EXPECT_EQ(window->status->text(), c.status);
        EXPECT_EQ(results(), c.results);
        EXPECT_EQ(!window->tune_frame->isHidden(), c.tune_shown);
        if (c.sentence.isEmpty()) {
            EXPECT_TRUE(window->confirm_frame->isHidden());
            EXPECT_EQ(window->confirm_label->text(), QStringLiteral("Nada se ha movido todavía."));
        } else {
            EXPECT_FALSE(window->confirm_frame->isHidden());
            EXPECT_EQ(window->confirm_label->text(), c.sentence);
        }
        // The chips sit at the left: a stretch closes the row.
        ASSERT_GT(window->chips_row->count(), 0);
        EXPECT_NE(window->chips_row->itemAt(window->chips_row->count() - 1)->spacerItem(), nullptr);
    }
}

TEST_F(ResultViewTest, ChipKinds) {
    window->_render_result(result_with({group_of("a", 3, 1)}, 1, 0, true));
    EXPECT_EQ(chip_kind(QStringLiteral("📄 4 documentos")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(QStringLiteral("📦 1 grupo")), QStringLiteral("accent"));
    EXPECT_EQ(chip_kind(QStringLiteral("👯 1 clon")), QStringLiteral("warn"));
    EXPECT_EQ(chip_kind(QStringLiteral("🗂 1 sin grupo")), QStringLiteral("muted"));
    EXPECT_EQ(chip_kind(PADLOCK), QStringLiteral("success"));
}

TEST_F(ResultViewTest, EveryRenderStartsFromEmpty) {
    window->_render_result(result_with({group_of("a", 3)}, 1, 1, true));
    window->_render_result(result_with({}, 0, 0, false, ""));
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("📄 0 documentos"), PADLOCK}));
    EXPECT_EQ(results(), QStringList{EMPTY_TEXT});
    EXPECT_TRUE(window->_drop_zone.isNull()) << "the first render takes the drop zone away";
    EXPECT_TRUE(window->tune_frame->isHidden());
    // An empty result leaves the confirmation bar as the previous render left it.
    EXPECT_FALSE(window->confirm_frame->isHidden());
    EXPECT_EQ(
        window->confirm_label->text(),
        QStringLiteral("Se agruparán 3 documentos en 1 carpetas. 2 sueltos irán a «Únicos» / «No legibles». "
                       "Nada se ha movido todavía."));
}

TEST_F(ResultViewTest, EmptyResultLabel) {
    window->_render_result(result_with({}, 0, 0, false, ""));
    auto* label = qobject_cast<QLabel*>(window->results_layout->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->objectName(), QStringLiteral("subtitle"));
    EXPECT_EQ(label->contentsMargins(), QMargins(20, 20, 20, 20));
}

TEST_F(ResultViewTest, GroupCardShowsSimilarityCloneAndDate) {
    const QString muted = COLORS.q("muted");
    const QString text = COLORS.q("text");
    const QString warn = COLORS.q("warn");
    const QString accent = COLORS.q("accent");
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

    std::unique_ptr<QFrame> card(window->_group_card(core::group_card(g)));
    EXPECT_EQ(card->property("card").toString(), QStringLiteral("group"));
    auto* layout = qobject_cast<QVBoxLayout*>(card->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(16, 14, 16, 14));
    EXPECT_EQ(layout->spacing(), 6);

    const std::vector<QLabel*> labels = card_labels(card.get());
    ASSERT_EQ(labels.size(), 7u) << "head, pill and five rows";
    QLabel* head = labels[0];
    EXPECT_EQ(head->textFormat(), Qt::RichText);
    EXPECT_EQ(head->styleSheet(), QStringLiteral("font-size:14px; border:none;"));
    EXPECT_EQ(head->text(),
              QStringLiteral("📦&nbsp; <b>Contrato &amp; &lt;alquiler&gt;</b><span style='color:%1;'> "
                             "&nbsp;·&nbsp; 5 documentos</span>")
                  .arg(muted));
    QLabel* pill = labels[1];
    EXPECT_EQ(pill->text(), QStringLiteral("93% similares"));
    EXPECT_EQ(pill->property("chip").toString(), QStringLiteral("accent"));

    const QString sep = QStringLiteral(" &nbsp;·&nbsp; ");
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;");
    const QStringList rows = {
        indent + QStringLiteral("📕 <span style='color:%1;'>Contrato v1.pdf</span>").arg(text) + sep +
            QStringLiteral("<span style='color:%1;'>94% similar</span>").arg(accent) + sep +
            QStringLiteral("<span style='color:%1;'>guardado 2024-03-07</span>").arg(muted),
        indent +
            QStringLiteral("📘 <span style='color:%1;'>Contrato &quot;v2&quot; &#x27;final&#x27;.DOCX</span>")
                .arg(text) +
            sep + QStringLiteral("<span style='color:%1;'>94% similar</span>").arg(accent),
        indent + QStringLiteral("📝 <span style='color:%1;'>copia &lt;1&gt;.md</span>").arg(text) + sep +
            QStringLiteral(
                "<b style='color:%1;'>CLON</b><span style='color:%2;'> idéntico a Contrato v1.pdf</span>")
                .arg(warn, muted) +
            sep + QStringLiteral("<span style='color:%1;'>guardado 2024-03-07</span>").arg(muted),
        indent + QStringLiteral("📄 <span style='color:%1;'>clon huérfano.txt</span>").arg(text) + sep +
            QStringLiteral("<b style='color:%1;'>CLON</b><span style='color:%2;'> idéntico a </span>")
                .arg(warn, muted),
        indent + QStringLiteral("📄 <span style='color:%1;'>notas</span>").arg(text),
    };
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        QLabel* row = labels[2 + i];
        EXPECT_EQ(row->text(), rows[i]);
        EXPECT_EQ(row->textFormat(), Qt::RichText);
        EXPECT_EQ(row->styleSheet(), QStringLiteral("border:none;"));
        EXPECT_TRUE(row->wordWrap());
        EXPECT_TRUE(row->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

TEST_F(ResultViewTest, GroupWithoutAverageShowsADash) {
    Group g = group_of("a", 2);
    g.avg_similarity.reset();
    std::unique_ptr<QFrame> card(window->_group_card(core::group_card(g)));
    EXPECT_EQ(card_labels(card.get())[1]->text(), QStringLiteral("— similares"));
}

TEST_F(ResultViewTest, LooseCardRows) {
    const QString muted = COLORS.q("muted");
    const QString warn = COLORS.q("warn");
    AnalysisResult r = result_with({}, 0, 0, false);
    r.singletons = {doc({"a & b.txt", std::nullopt, std::nullopt, core::LocalDateTime{2023, 12, 31}}),
                    doc({"<script>.md"})};
    r.unreadable = {doc({"roto.pdf", {}, {}, {}, "no se pudo abrir <cifrado> & 'raro'"}),
                    doc({"vacío.docx", {}, {}, {}, ""}), doc({"sin mensaje.docx"})};
    r.unreadable.back()->error.reset();
    r.unreadable.back()->text.clear();

    std::unique_ptr<QFrame> card(window->_loose_card(core::loose_card(r)));
    EXPECT_EQ(card->property("card").toString(), QStringLiteral("loose"));
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(16, 14, 16, 14));
    const std::vector<QLabel*> labels = card_labels(card.get());
    ASSERT_EQ(labels.size(), 6u) << "head and five rows, no pill";
    EXPECT_EQ(labels[0]->text(),
              QStringLiteral("🗂&nbsp; <b>Sin grupo</b><span style='color:%1;'> &nbsp;·&nbsp; 5 "
                             "documentos &nbsp;·&nbsp; irán a «Únicos» (y «No legibles»)</span>")
                  .arg(muted));
    EXPECT_EQ(labels[0]->styleSheet(), QStringLiteral("font-size:14px; border:none;"));
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;");
    const QStringList rows = {
        indent + QStringLiteral("📄 a &amp; b.txt &nbsp;·&nbsp; guardado 2023-12-31"),
        indent + QStringLiteral("📝 &lt;script&gt;.md"),
        indent +
            QStringLiteral("• roto.pdf &nbsp;·&nbsp; <span style='color:%1;'>no legible (no se pudo abrir "
                           "&lt;cifrado&gt; &amp; &#x27;raro&#x27;)</span>")
                .arg(warn),
        indent + QStringLiteral("• vacío.docx &nbsp;·&nbsp; <span style='color:%1;'>no legible ()</span>")
                     .arg(warn),
        indent +
            QStringLiteral("• sin mensaje.docx &nbsp;·&nbsp; <span style='color:%1;'>no legible ()</span>")
                .arg(warn),
    };
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        QLabel* row = labels[1 + i];
        EXPECT_EQ(row->text(), rows[i]);
        EXPECT_EQ(row->textFormat(), Qt::RichText);
        EXPECT_EQ(row->styleSheet(), QStringLiteral("color:%1; border:none;").arg(muted));
        EXPECT_FALSE(row->wordWrap());
        EXPECT_TRUE(row->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

TEST_F(ResultViewTest, MarkupInNamesIsShownAsText) {
    // What the user reads, once Qt has laid out the rich text: the characters themselves.
    AnalysisResult r = result_with({}, 0, 0, false);
    Group g;
    g.label = "<b>Informe</b> & \"cía\"";
    g.documents = {doc({"<i>uno & 'dos'.txt", 0.92}), doc({"tres.txt", 0.92})};
    r.groups = {g};
    r.singletons = {doc({"a<br>b.md"})};
    window->_render_result(r);
    QStringList shown;
    for (QLabel* label : window->results_holder->findChildren<QLabel*>()) {
        QTextDocument document;
        document.setHtml(label->text());
        shown << document.toPlainText();
    }
    const QString all = shown.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("<b>Informe</b> & \"cía\""))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("<i>uno & 'dos'.txt"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("a<br>b.md"))) << all.toStdString();
}

TEST_F(ResultViewTest, DocumentIcons) {
    const struct {
        const char* name;
        const char* icon;
    } cases[] = {
        {"a.pdf", "📕"}, {"a.PDF", "📕"}, {"a.docx", "📘"},    {"a.DocX", "📘"}, {"a.txt", "📄"},
        {"a.md", "📝"},  {"a.MD", "📝"},  {"informe", "📄"},   {"a.doc", "📄"},  {"x.tar.pdf", "📕"},
        {".pdf", "📄"},  {"a.", "📄"},    {"a.pdf.bak", "📄"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindow::_doc_icon(QString::fromUtf8(c.name)), QString::fromUtf8(c.icon)) << c.name;
    }
}

TEST_F(ResultViewTest, ColourSchemeChangeWithoutResultRebuildsOnlyTheTitle) {
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(COLORS, DARK);
    EXPECT_TRUE(window->title_label->text().contains(DARK.q("accent")));
    EXPECT_EQ(window->chips_row->count(), 0);
    EXPECT_FALSE(window->_drop_zone.isNull()) << "nothing rendered";
    EXPECT_TRUE(window->confirm_frame->isHidden());
}

TEST_F(ResultViewTest, ColourSchemeChangeRecoloursButKeepsWhatTheFlowsShowed) {
    // The state after an organisation: matrix gone, tune panel hidden, completion text in the status line.
    window->_result = std::make_shared<AnalysisResult>(result_with({group_of("a", 3)}, 1, 0, false));
    window->_render_result(*window->_result);
    window->status->setText(QStringLiteral("Listo: 4 archivos organizados."));
    ASSERT_FALSE(window->confirm_frame->isHidden());
    ASSERT_TRUE(window->tune_frame->isHidden());
    ASSERT_NE(LIGHT.q("muted"), DARK.q("muted"));

    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(window->status->text(), QStringLiteral("Listo: 4 archivos organizados."));
    EXPECT_TRUE(window->tune_frame->isHidden());
    EXPECT_FALSE(window->confirm_frame->isHidden());
    EXPECT_TRUE(window->title_label->text().contains(DARK.q("accent")));
    int recoloured = 0;
    for (QLabel* label : window->results_holder->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(LIGHT.q("muted")) ||
                     label->styleSheet().contains(LIGHT.q("muted")))
            << label->text().toStdString();
        recoloured +=
            label->text().contains(DARK.q("muted")) || label->styleSheet().contains(DARK.q("muted"));
    }
    EXPECT_GT(recoloured, 0);

    // With the matrix still held and the panels hidden by an analysis in progress, a change keeps them
    // hidden.
    window->_result->sim_matrix = core::Matrix(2, 2, 1.0f);
    window->tune_frame->hide();
    window->confirm_frame->hide();
    env.set("TRAMELO_THEME", "light");
    refresh_theme(app());
    EXPECT_TRUE(window->tune_frame->isHidden());
    EXPECT_TRUE(window->confirm_frame->isHidden());
}

}  // namespace
}  // namespace tramelo::gui
