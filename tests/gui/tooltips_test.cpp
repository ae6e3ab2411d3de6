/*
 * Checks that wrap_tooltip breaks long plain text at spaces into short lines, and that
 * wrap_tooltips, once installed on the application, makes tooltips appear wrapped. The first two
 * tests call wrap_tooltip directly with fixed cases and with generated words. The fixture tests
 * install the wrapper in SetUp and then hover widgets and view items through real help events.
 * Each of them compares what QToolTip shows against wrap_tooltip of the tip. Every fixture test
 * installs on the same application, so repeated installs must leave exactly one TooltipWrapper
 * child.
 */
#include "tramelo/gui/tooltips.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

#include "gui/gui_support.hpp"

namespace tramelo::gui {
namespace {

// The expected split after "tus" gives a first line of 60 characters, and adding " archivos" would
// make it 69. Together with the 63-character line the next case refuses, this pins the limit to
// 60..62 characters.
const QString LONG_TIP = QStringLiteral(
    "¿Primera vez? Usa Copiar: Tramelo trabaja sobre copias y tus archivos originales se quedan intactos "
    "donde están.");

TEST(WrapTooltip, BreaksLongPlainTextAtSpacesIntoShortLines) {
    struct Case {
        const char* what;
        QString text;
        QString expected;
    };
    // Each case states whether the input comes back unchanged or with inserted '\n'. Rich text
    // such as "<b>" comes back unchanged, and a word longer than the limit gets a line of its own
    // instead of being cut.
    const Case cases[] = {
        {"short text stays", QStringLiteral("Elige una carpeta"), QStringLiteral("Elige una carpeta")},
        {"empty text stays", QString(), QString()},
        {"a long sentence", LONG_TIP,
         QStringLiteral("¿Primera vez? Usa Copiar: Tramelo trabaja sobre copias y tus\n"
                        "archivos originales se quedan intactos donde están.")},
        {"line breaks already there stay",
         QStringLiteral("Primera línea corta.\nUna segunda línea bastante más larga que la primera, con "
                        "muchas palabras."),
         QStringLiteral("Primera línea corta.\nUna segunda línea bastante más larga que la primera, con\n"
                        "muchas palabras.")},
        {"a word longer than a line keeps a line of its own",
         QStringLiteral("Ruta: /home/ana/Documentos/contratos/2024/alquiler/versiones-firmadas-escaneadas/"
                        "final.pdf no existe."),
         QStringLiteral("Ruta:\n/home/ana/Documentos/contratos/2024/alquiler/versiones-firmadas-escaneadas/"
                        "final.pdf\nno existe.")},
        {"rich text is Qt's to wrap", QStringLiteral("<b>Atención</b>: ") + LONG_TIP,
         QStringLiteral("<b>Atención</b>: ") + LONG_TIP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrap_tooltip(c.text), c.expected) << c.what;
    }
}

// Builds 40 words "palabraN" with N = i*37 % 1000, so the words have varied lengths. It then
// checks every line against TOOLTIP_LINE_CHARS and checks that wrapping only turned spaces into
// line breaks.
TEST(WrapTooltip, NoLineOutgrowsTheLimitAndNoWordIsLost) {
    QString text;
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("palabra%1 ").arg(i * 37 % 1000);
    }
    const QString wrapped = wrap_tooltip(text);
    for (const QString& line : wrapped.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), TOOLTIP_LINE_CHARS) << line.toStdString();
    }
    // The wrapped text is split on any whitespace and the source only on spaces, so a word split
    // or dropped by the wrapping would make the two lists differ.
    EXPECT_EQ(wrapped.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts),
              text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        << "every word kept, in order";
}

// Sends a tooltip request to `widget` at `pos` through the application, as a resting mouse would.
void hover(QWidget* widget, const QPoint& pos) {
    // sendEvent delivers the event synchronously, so QToolTip::text() can be read as soon as hover
    // returns.
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

class TooltipsTest : public ::testing::Test {
protected:
    // This runs before every test on the shared application, which makes wrap_tooltips be called
    // repeatedly; TheApplicationHasOneWrapper depends on that being harmless.
    void SetUp() override { wrap_tooltips(testing::app()); }
    // Hides any tooltip left from the test so that the next test's QToolTip::text() comes only
    // from its own hover.
    void TearDown() override { QToolTip::hideText(); }
};

TEST_F(TooltipsTest, WidgetsShowTheirLongTooltipsWrappedAndShortOnesAsTheyAre) {
    QWidget widget;
    // Sized and shown so that (10, 10) lies inside a visible widget when it is hovered.
    widget.resize(200, 100);
    widget.show();
    for (const QString& tip : {LONG_TIP, QStringLiteral("Corto")}) {
        widget.setToolTip(tip);
        hover(&widget, QPoint(10, 10));
        // Compared with wrap_tooltip(tip) rather than a fixed string, so the short "Corto" passes
        // only if it is shown unchanged.
        EXPECT_EQ(QToolTip::text(), wrap_tooltip(tip));
        QToolTip::hideText();
    }
    // Wrapping affects only what is displayed; the widget's toolTip property keeps the text that
    // was set.
    EXPECT_EQ(widget.toolTip(), QStringLiteral("Corto")) << "the widget keeps its own text";
}

TEST_F(TooltipsTest, ItemsOfAViewShowTheirLongTooltipsWrapped) {
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("Contrato alquiler v1.docx"));
    item->setToolTip(LONG_TIP);
    model.appendRow(item);
    QListView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    // Item tooltips are requested on the viewport, so the event goes there at the centre of row
    // 0's rectangle.
    hover(view.viewport(), view.visualRect(model.index(0, 0)).center());
    EXPECT_EQ(QToolTip::text(), wrap_tooltip(LONG_TIP));
}

TEST_F(TooltipsTest, TheApplicationHasOneWrapper) {
    wrap_tooltips(testing::app());
    // Counts only direct children of the application, after SetUp and this second call have both
    // installed.
    EXPECT_EQ(testing::app()->findChildren<TooltipWrapper*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
}  // namespace tramelo::gui
