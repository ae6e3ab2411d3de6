// «¿Qué cambió?»: the page that sets out a comparison, the window that shows it while the interface stays free,
// and the ways the result list opens it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFragment>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "support/analysis_results.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/gui/comparison_page.hpp"
#include "tramelo/gui/comparison_view.hpp"
#include "tramelo/gui/result_panel.hpp"
#include "tramelo/gui/result_view.hpp"

namespace tramelo::gui {
namespace {

using testing::named;
using testing::TempDir;
using testing::wait_for;

// The fixed colours for every page built here. The tests look at text, spans and strike-out or
// underline, not at colours.
const ComparisonColors COLORS_FOR_TESTS{Qt::black, Qt::gray, Qt::red, QColor(255, 0, 0, 40), Qt::darkGreen,
                                        QColor(0, 128, 0, 40)};

ComparisonPage page_of(const std::string& a, const std::string& b) {
    // Both texts are split into paragraphs at blank lines before comparing.
    return comparison_page(core::compare_texts(a, core::TextLayout::blank_line_paragraphs, b,
                                               core::TextLayout::blank_line_paragraphs),
                           COLORS_FOR_TESTS);
}

QString span_text(const ComparisonPage& page, std::size_t change) {
    // The cursor spans from the change's start to its end, so the selection holds the removed
    // words followed by the added ones, as in "dos cuatro".
    QTextCursor cursor(page.document.get());
    cursor.setPosition(page.changes[change].start);
    cursor.setPosition(page.changes[change].end, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// "n" words "p0 p1 …" from `from`.
std::string words(int from, int n) {
    // Words are joined by single spaces with no trailing space: words(3, 2) is "p3 p4", and n of
    // zero gives "".
    std::string text;
    for (int i = from; i < from + n; ++i) {
        text += (text.empty() ? "p" : " p") + std::to_string(i);
    }
    return text;
}

TEST(ComparisonPageTest, SetsOutBothTextsWithEachChangeFound) {
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        QString page;
        std::vector<QString> changes;
    };
    // Whitespace differences alone count as no change. In the long case, each 100-word unchanged
    // stretch keeps the 30 words next to the change and folds the other 70 into one marker that
    // states the count.
    const std::vector<Case> cases = {
        {"a word replaced: both, the old first", "uno dos tres", "uno cuatro tres", "uno dos cuatro tres",
         {"dos cuatro"}},
        {"two changes apart", "a b c d e f", "a x c d e y", "a b x c d e f y", {"b x", "f y"}},
        {"paragraphs kept", "uno dos\n\ntres cuatro", "uno dos\n\ntres cinco",
         QStringLiteral("uno dos\u2029tres cuatro cinco"), {"cuatro cinco"}},
        {"nothing changed", "igual que antes", "igual   que\nantes", "igual que antes", {}},
        {"a long unchanged stretch folded, saying how many words",
         words(0, 100) + " viejo " + words(100, 100), words(0, 100) + " nuevo " + words(100, 100),
         QStringLiteral("[… 70 palabras sin cambios …] ") + QString::fromStdString(words(70, 30)) +
             QStringLiteral(" viejo nuevo ") + QString::fromStdString(words(100, 30)) +
             QStringLiteral(" [… 70 palabras sin cambios …]"),
         {"viejo nuevo"}},
    };
    for (const Case& c : cases) {
        const ComparisonPage page = page_of(c.a, c.b);
        // toPlainText writes paragraph breaks as '\n', so they are turned into U+2029 to match the
        // expected pages.
        EXPECT_EQ(page.document->toPlainText().replace(u'\n', QChar(0x2029)), c.page) << c.what;
        ASSERT_EQ(page.changes.size(), c.changes.size()) << c.what;
        for (std::size_t k = 0; k < c.changes.size(); ++k) {
            EXPECT_EQ(span_text(page, k), c.changes[k]) << c.what;
        }
        EXPECT_EQ(page.left_out, 0u) << c.what;
        EXPECT_FALSE(page.summary.isEmpty()) << c.what;
    }
}

TEST(ComparisonPageTest, MarksRemovedAndAddedWordsBeyondTheirColour) {
    // The change span starts with the removed "hoy" and ends with the added "mañana".
    const ComparisonPage page = page_of("se firma hoy", "se firma mañana");
    QTextCursor cursor(page.document.get());
    // charFormat gives the format of the character before the cursor. start + 1 therefore reads a
    // removed character, `end` reads the last added one, and position 2 reads the unchanged "se".
    cursor.setPosition(page.changes[0].start + 1);
    EXPECT_TRUE(cursor.charFormat().fontStrikeOut()) << "removed words are struck through";
    cursor.setPosition(page.changes[0].end);
    EXPECT_TRUE(cursor.charFormat().fontUnderline()) << "added words are underlined";
    cursor.setPosition(2);
    EXPECT_FALSE(cursor.charFormat().fontStrikeOut());
    EXPECT_FALSE(cursor.charFormat().fontUnderline());
}

TEST(ComparisonPageTest, AVeryLongComparisonSaysWhatItLeavesOut) {
    // Every tenth word changed over far more text than one page shows.
    std::string a;
    std::string b;
    // 40 000 words with those where i % 10 == 5 replaced give 4000 single-word changes, far more
    // than one page holds.
    for (int i = 0; i < 40'000; ++i) {
        const std::string word = "palabra" + std::to_string(i);
        a += word + ' ';
        b += (i % 10 == 5 ? "otra" + std::to_string(i) : word) + ' ';
    }
    const ComparisonPage page = page_of(a, b);
    EXPECT_GT(page.left_out, 0u);
    EXPECT_EQ(page.changes.size() + page.left_out, 4000u) << "each change is either shown or counted";
    // The page stays close to PAGE_CHARACTERS. The 5 000 margin allows for markers and the note
    // about changes left out.
    EXPECT_LT(page.document->characterCount(), static_cast<int>(PAGE_CHARACTERS + 5'000));
    EXPECT_TRUE(page.document->toPlainText().contains(QStringLiteral("cambios más no caben en esta vista")));

    // One change of thousands of words is shown in part.
    const ComparisonPage replaced = page_of(words(0, 3000), words(10'000, 3000));
    ASSERT_EQ(replaced.changes.size(), 1u);
    // One change of 3000 removed and 3000 added words: 600 of each are shown and the other 2 400
    // on each side are folded into a marker, with a dot as the thousands separator.
    EXPECT_TRUE(replaced.document->toPlainText().contains(QStringLiteral("[… 2.400 palabras más borradas …]")));
    EXPECT_TRUE(replaced.document->toPlainText().contains(QStringLiteral("[… 2.400 palabras más añadidas …]")));
}

class ComparisonViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ensures an application object exists before any widget is built. From v1 to v2 two
        // places change, and from v2 to v3 only the month.
        testing::app();
        first = dir.write("informe v1.txt", "El informe trata del plazo de entrega.\n\nSe paga en marzo de cada año.");
        second = dir.write("informe v2.txt",
                           "El informe trata del plazo y coste de entrega.\n\nSe paga en abril de cada año.");
        third = dir.write("informe v3.txt",
                          "El informe trata del plazo y coste de entrega.\n\nSe paga en mayo de cada año.");
    }

    std::unique_ptr<ComparisonView> open(std::size_t before, std::size_t after,
                                         std::vector<ComparisonView::Member> members = {}) {
        // Builds a view of members `before` and `after` from the list, which defaults to the three
        // versions, and waits up to ten seconds for its first comparison. WA_DeleteOnClose is
        // turned off so that closing the window never deletes what the unique_ptr owns.
        if (members.empty()) {
            members = {{"v1 · informe v1.txt", first}, {"v2 · informe v2.txt", second}, {"v3 · informe v3.txt", third}};
        }
        auto view = std::make_unique<ComparisonView>(QStringLiteral("informe"), std::move(members), before, after);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(wait_for([&] { return !view->busy(); }, 10'000));
        return view;
    }

    static QString label(const ComparisonView& view, const char* name) { return named<QLabel>(view, name)->text(); }

    TempDir dir;
    std::filesystem::path first;
    std::filesystem::path second;
    std::filesystem::path third;
};

TEST_F(ComparisonViewTest, ShowsAPairAndGoesThroughItsChanges) {
    auto view = open(0, 1);
    // The summary must match the text that core gives when comparing the same two files directly.
    EXPECT_EQ(label(*view, "comparisonSummary"),
              QString::fromStdString(core::comparison_summary_text(core::compare_documents(first, second))));
    ASSERT_EQ(view->change_count(), 2);
    EXPECT_EQ(label(*view, "changePosition"), QStringLiteral("Cambio 1 de 2"));
    auto* text = named<QTextBrowser>(*view, "comparisonText");
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("y coste"))
        << "the first change is selected, where the keyboard is";

    struct Step {
        const char* button;
        QString position;
        QString selected;
    };
    // Next on the last change keeps it selected. Previous then returns to the first change, after
    // which Previous is disabled.
    for (const Step& step : {Step{"nextChangeButton", "Cambio 2 de 2", "marzo abril"},
                             Step{"nextChangeButton", "Cambio 2 de 2", "marzo abril"},
                             Step{"previousChangeButton", "Cambio 1 de 2", "y coste"}}) {
        named<QPushButton>(*view, step.button)->click();
        EXPECT_EQ(label(*view, "changePosition"), step.position) << step.button;
        EXPECT_EQ(text->textCursor().selectedText(), step.selected) << step.button;
    }
    EXPECT_FALSE(named<QPushButton>(*view, "previousChangeButton")->isEnabled());

}

TEST_F(ComparisonViewTest, StepsFromPairToPairAndComparesAnyTwo) {
    auto view = open(0, 1);
    auto* before = named<QComboBox>(*view, "compareBefore");
    auto* after = named<QComboBox>(*view, "compareAfter");
    // On the first pair there is no earlier pair to go to.
    EXPECT_FALSE(named<QPushButton>(*view, "previousPairButton")->isEnabled());

    // Moving to the next pair starts a new comparison in the background, hence the wait.
    named<QPushButton>(*view, "nextPairButton")->click();
    ASSERT_TRUE(wait_for([&] { return !view->busy(); }, 10'000));
    EXPECT_EQ(before->currentIndex(), 1);
    EXPECT_EQ(after->currentIndex(), 2);
    EXPECT_EQ(view->change_count(), 1) << "v2 against v3: only the month";
    EXPECT_FALSE(named<QPushButton>(*view, "nextPairButton")->isEnabled());

    // compare(0, 2) is still running when compare(2, 2), a version against itself, replaces it.
    // Zero changes can only come from the later request.
    view->compare(0, 2);
    // Asked again before the first is done: only the last answer is shown.
    view->compare(2, 2);
    ASSERT_TRUE(wait_for([&] { return !view->busy(); }, 10'000));
    EXPECT_EQ(view->change_count(), 0);
    EXPECT_EQ(label(*view, "changePosition"), QStringLiteral("Sin cambios"));
    EXPECT_TRUE(label(*view, "comparisonSummary").startsWith(QStringLiteral("Sin cambios")));
}

TEST_F(ComparisonViewTest, AVanishedDocumentIsSaidNotShown) {
    const std::filesystem::path gone = dir / "borrado.txt";
    // A member whose file does not exist must give a summary that begins with the failure, no
    // changes and disabled navigation.
    auto view = open(0, 1, {{"v1 · informe v1.txt", first}, {"v2 · borrado.txt", gone}});
    EXPECT_TRUE(label(*view, "comparisonSummary").startsWith(QStringLiteral("No se pudo comparar: ")))
        << label(*view, "comparisonSummary").toStdString();
    EXPECT_EQ(view->change_count(), 0);
    EXPECT_FALSE(named<QPushButton>(*view, "nextChangeButton")->isEnabled());
}

TEST_F(ComparisonViewTest, ClosingWhileComparingWaitsForNothingItLeavesBehind) {
    // A long pair, closed at once: the window goes, the comparison stops, nothing is left running.
    std::string long_text;
    // 200 000 words drawn from 5000 repeated ones keep the comparison running well past the moment
    // the view is destroyed.
    for (int i = 0; i < 200'000; ++i) {
        long_text += "palabra" + std::to_string(i % 5000) + ' ';
    }
    const auto a = dir.write("largo1.txt", long_text);
    const auto b = dir.write("largo2.txt", "otro " + long_text);
    auto view = std::make_unique<ComparisonView>(QStringLiteral("largo"),
                                                 std::vector<ComparisonView::Member>{{"a", a}, {"b", b}}, 0, 1);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    // busy() straight after construction shows that comparing runs outside the constructor. reset
    // then runs the destructor while it is still busy.
    EXPECT_TRUE(view->busy());
    view.reset();
}

// The result list asks for a group's comparison from its head's link, from any of its lines by Ctrl+D, and
// from a document's row against the version before it.
TEST(ResultViewComparisonTest, TheListAsksForAGroupsComparison) {
    testing::app();
    // One card of three documents with versions 1 to 3, the last proposed as final, and a second
    // card with a single document.
    core::Group group = testing::group_of("informe", 3);
    for (std::size_t i = 0; i < group.documents.size(); ++i) {
        group.documents[i]->version = static_cast<int>(i) + 1;
    }
    group.final = group.documents.back();
    group.final_reason = "Versión final propuesta: el nombre dice \"final\".";
    core::AnalysisResult result = testing::result_with({group, testing::group_of("otro", 1)}, 1, 0, false);
    ResultView view;
    view.resize(800, 600);
    view.show();
    view.result_model()->show(core::summarize(result));
    // Lays out every line so that visualRect gives the head line's real geometry.
    view.lay_out_whole();
    // Each request is recorded as (card, row). Row -1 means the whole group, and a row index means
    // that document against the one before it.
    QList<QList<QVariant>> asked;
    QObject::connect(&view, &ResultView::compare_requested,
                     [&asked](int card, int row) { asked.push_back({card, row}); });
    ResultModel& model = *view.result_model();

    // The head's link.
    const QModelIndex head = model.index(model.head_line(0));
    // The link's rectangle within the head line. A null rectangle would mean no link is drawn.
    const QRect link = ResultDelegate::compare_button(view.visualRect(head), model.card_at(0), view.font());
    ASSERT_FALSE(link.isNull());
    {
        // Press and release at the link's centre, sent to the viewport, where the view takes its
        // mouse input.
        QMouseEvent press(QEvent::MouseButtonPress, link.center(), view.viewport()->mapToGlobal(link.center()),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, link.center(), view.viewport()->mapToGlobal(link.center()),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &press);
        QCoreApplication::sendEvent(view.viewport(), &release);
    }
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.takeFirst(), (QList<QVariant>{0, -1}));
    EXPECT_TRUE(model.is_open(0)) << "the link does not fold the card";

    struct Case {
        int line;
        QList<QVariant> asked;
    };
    const int rows_from = model.row_line(0, 0);
    // Ctrl+D on the head line, or on the line just below it, asks for the whole group. On the
    // third document row it asks for that row. On the head of the one-document card it asks
    // nothing.
    for (const Case& c : {Case{model.head_line(0), {0, -1}}, Case{model.head_line(0) + 1, {0, -1}},
                          Case{rows_from + 2, {0, 2}}, Case{model.head_line(1), {}}}) {
        view.setCurrentIndex(model.index(c.line));
        QKeyEvent ctrl_d(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier);
        QCoreApplication::sendEvent(&view, &ctrl_d);
        if (c.asked.isEmpty()) {
            EXPECT_EQ(asked.count(), 0) << "a card of one document has nothing to compare";
        } else {
            ASSERT_EQ(asked.count(), 1) << c.line;
            EXPECT_EQ(asked.takeFirst(), c.asked) << c.line;
        }
        // Cleared so the next case starts with no leftover requests.
        asked.clear();
    }
}

}  // namespace
}  // namespace tramelo::gui
