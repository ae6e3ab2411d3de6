/*
 * Tests the main window as a user meets it, each on a fresh window from `testing::WindowTest`
 * under the light theme, with its controls reached through `ui()` and their object names. Tests
 * drive the window by clicks, synthetic drag, drop and key events, and answers queued in `Dialogs`
 * before the click that opens a dialog. They then check texts, layouts, geometry and the session's
 * folder, result and busy state. Tests that measure geometry or paint pixels first show the window
 * and run the event loop so layouts settle, and `settle()` runs pending deferred deletions so a
 * `QPointer` can be seen going null.
 */
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/qt_paths.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "support/analysis_results.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {

using testing::ui;
namespace {

using testing::app;

// The whole title is compared, so any change to the version, the wording or the dash fails
// TitleCarriesTheVersion.
const QString TITLE =
    QStringLiteral("Tramelo 1.1.0 — encuentra y ordena tus documentos parecidos. 100% local.");

class MainWindowTest : public testing::WindowTest {
protected:
    // Delivers only the posted `DeferredDelete` events, so objects given to `deleteLater` are gone
    // afterwards while other pending events stay queued.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Reads the zone's dynamic `dragActive` property through the `QPointer`, so it may only be
    // called while the empty state's drop zone exists.
    bool drag_active() const { return ui(*window).drop_zone->property("dragActive").toBool(); }
    // Linear search over every push button in the window, returning the first whose text matches
    // exactly; null when none does, so callers assert before using it.
    QPushButton* button_with_text(const QString& text) const {
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
};

// Beyond the title, the window opens at 840×720 and the window itself takes drops.
TEST_F(MainWindowTest, TitleCarriesTheVersion) {
    EXPECT_EQ(window->windowTitle(), TITLE);
    EXPECT_EQ(window->size(), QSize(840, 720));
    EXPECT_TRUE(window->acceptDrops());
}

// The state before any folder: the slider starts at 90 within 50..99, the results area holds only
// the drop zone, and copying is the chosen mode.
TEST_F(MainWindowTest, InitialState) {
    MainWindow& w = *window;
    EXPECT_EQ(ui(w).folder_label->text(), QStringLiteral("Ninguna carpeta seleccionada"));
    EXPECT_EQ(ui(w).options_toggle->text(), QStringLiteral("⚙  Opciones avanzadas  ▸"));
    EXPECT_TRUE(ui(w).options_panel->isHidden());
    EXPECT_FALSE(ui(w).recursive_cb->isChecked());
    EXPECT_TRUE(ui(w).semantic_cb->isChecked());
    EXPECT_FALSE(ui(w).analyze_btn->isEnabled());
    EXPECT_TRUE(ui(w).progress->isHidden());
    EXPECT_EQ(ui(w).status->text(), QString());
    EXPECT_EQ(ui(w).chips_row->count(), 0);
    EXPECT_TRUE(ui(w).tune_frame->isHidden());
    EXPECT_EQ(ui(w).threshold_slider->value(), 90);
    EXPECT_EQ(ui(w).threshold_slider->minimum(), 50);
    EXPECT_EQ(ui(w).threshold_slider->maximum(), 99);
    EXPECT_EQ(ui(w).threshold_value->text(), QStringLiteral("90% · estricto"));
    // An assertion rather than an expectation, because the next checks dereference the drop zone.
    ASSERT_FALSE(ui(w).drop_zone.isNull());
    // Exactly one item, and that item is the drop zone, so no stretch or other widget sits in the
    // empty state.
    EXPECT_EQ(ui(w).results_layout->count(), 1);
    EXPECT_EQ(ui(w).results_layout->itemAt(0)->widget(), ui(w).drop_zone.data());
    EXPECT_FALSE(drag_active());
    EXPECT_TRUE(ui(w).confirm_frame->isHidden());
    EXPECT_EQ(ui(w).confirm_label->text(), QStringLiteral("Nada se ha movido todavía."));
    EXPECT_TRUE(ui(w).ungrouped_cb->isChecked());
    EXPECT_TRUE(ui(w).copy_radio->isChecked());
    EXPECT_FALSE(ui(w).move_radio->isChecked());
    EXPECT_TRUE(ui(w).organize_btn->isEnabled());
    EXPECT_FALSE(w.session().folder().has_value());
    EXPECT_EQ(w.session().result(), nullptr);
    EXPECT_FALSE(w.session().busy());
}

TEST_F(MainWindowTest, ObjectNamesAndProperties) {
    MainWindow& w = *window;
    // Each pair ties a part to the name the style sheet and tests look for; `threshold_value` and
    // `drop_zone` are found differently by `WindowParts`, so their names are checked here for the
    // first time.
    const std::vector<std::pair<QWidget*, QString>> names = {
        {ui(w).title_label, "title"},          {ui(w).folder_label, "folderLabel"}, {ui(w).options_toggle, "linkBtn"},
        {ui(w).options_panel, "optionsPanel"}, {ui(w).analyze_btn, "analyzeBtn"},   {ui(w).status, "status"},
        {ui(w).tune_frame, "tunePanel"},       {ui(w).threshold_value, "subtitle"}, {ui(w).drop_zone, "dropZone"},
        {ui(w).confirm_frame, "confirmFrame"}, {ui(w).organize_btn, "organizeBtn"},
    };
    for (const auto& [widget, name] : names) {
        EXPECT_EQ(widget->objectName(), name);
    }
    QStringList steps;
    // The three step headings share one object name; they are compared as a list, so their order
    // as `findChildren` returns it counts too.
    for (QLabel* label : w.findChildren<QLabel*>(QStringLiteral("stepLabel"))) {
        steps << label->text();
    }
    EXPECT_EQ(steps,
              QStringList({"PASO 1 · ELIGE UNA CARPETA", "PASO 2 · REVISA LOS GRUPOS", "PASO 3 · ORDENA"}));
    // The folder label's direct parent is the source card, whose `card` property the sheet styles
    // as a group.
    auto* source_card = qobject_cast<QFrame*>(ui(w).folder_label->parentWidget());
    ASSERT_NE(source_card, nullptr);
    EXPECT_EQ(source_card->property("card").toString(), QStringLiteral("group"));
    EXPECT_EQ(ui(w).title_label->textFormat(), Qt::RichText);
    // The title's rich text embeds the current theme's accent colour, which is why it must be
    // rebuilt when the theme changes.
    EXPECT_TRUE(ui(w).title_label->text().contains(COLORS.q("accent")));
    EXPECT_EQ(ui(w).drop_zone->accessibleName(), QStringLiteral("Elegir carpeta"));
    EXPECT_TRUE(ui(w).options_toggle->isCheckable());
    EXPECT_TRUE(ui(w).confirm_label->wordWrap());
    EXPECT_EQ(ui(w).progress->maximumHeight(), 10);
    EXPECT_TRUE(ui(w).results_area->widgetResizable());
    EXPECT_EQ(ui(w).results_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Only the window accepts drops, so a drag over any child reaches the window's own drag
    // handlers.
    for (QWidget* child : w.findChildren<QWidget*>()) {
        EXPECT_FALSE(child->acceptDrops())
            << "only the window itself takes drops: " << child->metaObject()->className();
    }
}

TEST_F(MainWindowTest, MarginsAndSpacings) {
    MainWindow& w = *window;
    struct Case {
        const char* name;
        QLayout* layout;
        QMargins margins;
        int spacing;
    };
    // Margins are left, top, right, bottom; one row per layout with the spacing its children get.
    const Case cases[] = {
        {"root", w.centralWidget()->layout(), {20, 14, 20, 14}, 8},
        {"source card", ui(w).folder_label->parentWidget()->layout(), {14, 8, 14, 10}, 6},
        {"options panel", ui(w).options_panel->layout(), {14, 12, 14, 12}, 8},
        {"tune panel", ui(w).tune_frame->layout(), {14, 6, 14, 6}, 4},
        {"results", ui(w).results_layout, {2, 2, 8, 2}, 10},
        {"confirmation bar", ui(w).confirm_frame->layout(), {14, 8, 14, 8}, 4},
    };
    for (const Case& c : cases) {
        // Names the failing case in the message, since all cases run in one loop.
        SCOPED_TRACE(c.name);
        // A null layout would make the next two lines crash instead of fail.
        ASSERT_NE(c.layout, nullptr);
        EXPECT_EQ(c.layout->contentsMargins(), c.margins);
        EXPECT_EQ(c.layout->spacing(), c.spacing);
    }
    EXPECT_EQ(ui(w).chips_row->spacing(), 8);
    EXPECT_EQ(ui(w).results_layout->alignment(), Qt::AlignTop);
    // The results take the remaining height, through the step's panel that holds them.
    auto* root = qobject_cast<QVBoxLayout*>(w.centralWidget()->layout());
    // The results stack sits in the panel of step 2; a stretch of 1 both inside that panel and in
    // the root layout hands every spare pixel of height to the results.
    QWidget* step_two = ui(w).results_stack->parentWidget();
    auto* step_two_layout = qobject_cast<QVBoxLayout*>(step_two->layout());
    ASSERT_NE(step_two_layout, nullptr);
    EXPECT_EQ(step_two_layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(step_two_layout->spacing(), 8) << "the window's own spacing";
    EXPECT_EQ(step_two_layout->stretch(step_two_layout->indexOf(ui(w).results_stack)), 1);
    EXPECT_EQ(root->stretch(root->indexOf(step_two)), 1);
    // The confirmation bar comes below the results, in layout order.
    EXPECT_LT(root->indexOf(step_two), root->indexOf(ui(w).confirm_frame));
}

// At 800×600, or on half of a 1366-pixel screen, and after any result the window keeps the size it was
// given: nothing asks for more width than that, and the results keep a useful height. At 800 pixels every
// chip shows whole, the one that counts what the search passed over too.
TEST_F(MainWindowTest, ResultsFitAtEightHundredBySixHundred) {
    MainWindow& w = *window;
    // Sized before showing so the first layout already runs at 800×600.
    w.resize(800, 600);
    w.show();
    std::vector<core::Group> groups;
    // Thirty groups with long names make the list long and its texts wide, the worst case for
    // width.
    for (int i = 0; i < 30; ++i) {
        groups.push_back(testing::group_of("grupo con un nombre bastante largo " + std::to_string(i), 4, 1));
    }
    // `skipping_files` adds a chip counting 12 skipped documents, the one at index 1 checked
    // below.
    core::AnalysisResult result = testing::skipping_files(testing::result_with(groups, 3, 2, true), 12);
    result.semantic_unavailable = true;  // the longest engine line
    testing::show_result(w, result);
    QCoreApplication::processEvents();
    // 683 is half of a 1366-pixel screen: the window must be able to shrink that far.
    EXPECT_LE(w.minimumSizeHint().width(), 683);
    EXPECT_EQ(w.size(), QSize(800, 600)) << "the window never grows by itself";
    // The brand gives its row to the list on a short window, and the options open over the window.
    EXPECT_TRUE(testing::named<QWidget>(w, "header")->isHidden());
    const int list_height = ui(w).results_view->height();
    // The list keeps at least 170 pixels and at least three times the search box's height.
    EXPECT_GE(list_height, 170);
    EXPECT_FALSE(testing::named<QLineEdit>(w, "searchBox")->isHidden());
    EXPECT_GE(list_height, 3 * testing::named<QLineEdit>(w, "searchBox")->height())
        << "the search row stays low beside the list";
    // `setChecked` fires the same toggle as a click; the panel must open without resizing the
    // window or taking the list's height.
    ui(w).options_toggle->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui(w).options_panel->isVisible());
    EXPECT_EQ(w.size(), QSize(800, 600)) << "opening the options never resizes the window";
    EXPECT_EQ(ui(w).results_view->height(), list_height) << "nor takes the list's room";
    ui(w).options_toggle->setChecked(false);
    EXPECT_TRUE(ui(w).options_panel->isHidden());
    // Only whole chips show, side by side and inside the row, from its start: at 800 pixels the count of what
    // the search passed over still shows, at 683 the row ends sooner.
    auto shown_chips = [&w] {
        const QWidget* holder = ui(w).chips_row->parentWidget();
        QStringList shown;
        int left = 0;
        for (int i = 0; i < ui(w).chips_row->count(); ++i) {
            const QWidget* chip = ui(w).chips_row->itemAt(i)->widget();
            if (chip == nullptr || chip->isHidden()) {
                continue;
            }
            EXPECT_GE(chip->geometry().left(), left) << "chips never overlap";
            // The holder is the row's parent widget, and its last usable column is `width() - 1`.
            EXPECT_LE(chip->geometry().right(), holder->width() - 1) << "chips are never cut";
            EXPECT_GE(chip->width(), chip->minimumWidth());
            left = chip->geometry().right() + 1;
            shown << testing::chip_text(chip);
        }
        return shown;
    };
    // Texts of every chip, hidden ones included: the full row the visible ones must be a prefix
    // of.
    const QStringList all = testing::chip_texts(w);
    ASSERT_EQ(all.size(), 6);
    ASSERT_EQ(all[1], QStringLiteral("⚠️ 12 omitidos"));
    const QStringList at_800 = shown_chips();
    // At 800 pixels at least the first chip and the skipped count at index 1 show.
    EXPECT_GE(at_800.size(), 2);
    // A prefix of the full row: chips are dropped from the end, never from the middle.
    EXPECT_EQ(at_800, all.mid(0, at_800.size())) << "the row is shortened from its end";
    // Narrower than the 800-pixel case above, but taller so height is not what limits the chips.
    w.resize(683, 740);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(683, 740));
    const QStringList at_683 = shown_chips();
    // A narrower window never shows more chips than a wider one.
    EXPECT_LE(at_683.size(), at_800.size());
    EXPECT_EQ(at_683, all.mid(0, at_683.size()));
    // At 1600 pixels every chip fits again, so hidden chips come back.
    w.resize(1600, 740);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown_chips(), all) << "a wide window shows every chip again";
}

TEST_F(MainWindowTest, CopyIsTheDefaultAndStandsRightOfMove) {
    MainWindow& w = *window;
    // Two rows, so the bar never widens the window: the mode, then the loose documents and the button.
    QLayout* bar = ui(w).move_radio->parentWidget()->layout();
    // Looks one level down only: returns the direct sub-layout of the bar holding `control`, or
    // null when the control sits in the bar itself or deeper.
    const auto row_of = [bar](QWidget* control) -> QLayout* {
        for (int i = 0; i < bar->count(); ++i) {
            if (QLayout* row = bar->itemAt(i)->layout(); row != nullptr && row->indexOf(control) >= 0) {
                return row;
            }
        }
        return nullptr;
    };
    QLayout* first = row_of(ui(w).move_radio);
    QLayout* second = row_of(ui(w).organize_btn);
    // The mode and the organise button sit on different rows.
    EXPECT_NE(first, second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GE(first->indexOf(ui(w).move_radio), 0);
    EXPECT_LT(first->indexOf(ui(w).move_radio), first->indexOf(ui(w).copy_radio));
    EXPECT_GE(second->indexOf(ui(w).ungrouped_cb), 0);
    EXPECT_LT(second->indexOf(ui(w).ungrouped_cb), second->indexOf(ui(w).organize_btn));
    EXPECT_TRUE(ui(w).copy_radio->isChecked());
    // Clicking move unchecks copy through the shared button group checked just below.
    ui(w).move_radio->click();
    EXPECT_TRUE(ui(w).move_radio->isChecked());
    EXPECT_FALSE(ui(w).copy_radio->isChecked()) << "the two modes are one exclusive choice";
    // Both radios must have a group, and the same one, or the exclusive choice would rest on their
    // shared parent alone.
    ASSERT_NE(ui(w).copy_radio->group(), nullptr);
    EXPECT_EQ(ui(w).copy_radio->group(), ui(w).move_radio->group());
}

// The keyboard starts at choosing a folder and goes the way of the eye: choose, start, stop, and only then the
// options in the step's corner.
TEST_F(MainWindowTest, TheKeyboardStartsAtChoosingAndReachesTheOptionsLast) {
    MainWindow& w = *window;
    w.show();
    // The window must be active for focus to land on a widget at all; the first focus goes to the
    // choose button.
    QApplication::setActiveWindow(&w);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.focusWidget(), ui(w).choose_btn);
    const std::vector<QWidget*> order = {ui(w).choose_btn, ui(w).analyze_btn, ui(w).cancel_btn, ui(w).options_toggle};
    // The next control in the window that Tab can stop at, enabled or not.
    const auto next_stop = [&w](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (next != from && ((next->focusPolicy() & Qt::TabFocus) == 0 || next->window() != &w)) {
            next = next->nextInFocusChain();
        }
        return next;
    };
    // Checks each consecutive pair: choose, then analyse, then cancel, then the options toggle;
    // the message names what came instead.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        EXPECT_EQ(next_stop(order[i]), order[i + 1])
            << order[i]->objectName().toStdString() << " then " << next_stop(order[i])->objectName().toStdString()
            << " (" << next_stop(order[i])->metaObject()->className() << ")";
    }
}

TEST_F(MainWindowTest, ThresholdLabelNamesTheLevel) {
    // The cases sit on each level's edges: 85 and above is strict, 70 to 84 balanced, 69 and below
    // flexible, plus both ends of the slider's range.
    const std::pair<int, const char*> cases[] = {
        {99, "99% · estricto"},    {85, "85% · estricto"}, {84, "84% · equilibrado"},
        {70, "70% · equilibrado"}, {69, "69% · flexible"}, {50, "50% · flexible"},
    };
    for (const auto& [value, text] : cases) {
        ui(*window).threshold_slider->setValue(value);
        EXPECT_EQ(ui(*window).threshold_value->text(), QString::fromUtf8(text)) << value;
    }
}

// Folding and unfolding the panel only shows or hides it: checkbox states set before survive both
// clicks.
TEST_F(MainWindowTest, FoldingTheOptionsKeepsTheCheckBoxes) {
    MainWindow& w = *window;
    ui(w).recursive_cb->setChecked(true);
    ui(w).semantic_cb->setChecked(false);
    ui(w).options_toggle->click();
    EXPECT_FALSE(ui(w).options_panel->isHidden());
    // The arrow points down while the panel is open and right while it is folded.
    EXPECT_EQ(ui(w).options_toggle->text(), QStringLiteral("⚙  Opciones avanzadas  ▾"));
    ui(w).options_toggle->click();
    EXPECT_TRUE(ui(w).options_panel->isHidden());
    EXPECT_EQ(ui(w).options_toggle->text(), QStringLiteral("⚙  Opciones avanzadas  ▸"));
    EXPECT_TRUE(ui(w).recursive_cb->isChecked());
    EXPECT_FALSE(ui(w).semantic_cb->isChecked());
}

TEST_F(MainWindowTest, FolderDialogSetsTheFolderAndCancelChangesNothing) {
    MainWindow& w = *window;
    testing::TempDir dir;
    // Found by its visible text rather than its object name, so the label of the choose button is
    // checked too.
    QPushButton* choose = button_with_text(QStringLiteral("Elegir carpeta…"));
    ASSERT_NE(choose, nullptr);

    // The first queued answer is empty; the checks after the click expect no folder, the same as a
    // cancel.
    Dialogs::queue_folder(QString());
    choose->click();
    EXPECT_EQ(ui(w).folder_label->text(), QStringLiteral("Ninguna carpeta seleccionada"));
    EXPECT_FALSE(ui(w).analyze_btn->isEnabled());
    EXPECT_FALSE(w.session().folder().has_value());

    Dialogs::queue_folder(to_qstring(dir.path()));
    // The drop zone opens the same dialog and takes the queued path, as the choose button would.
    ui(w).drop_zone->click();
    // The label shows the path with the platform's separators, while the session keeps the path as
    // given.
    EXPECT_EQ(ui(w).folder_label->text(), QDir::toNativeSeparators(to_qstring(dir.path())));
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
    EXPECT_EQ(w.session().folder(), dir.path());
    // The empty state no longer asks for a folder: it names the one chosen and the next step.
    ASSERT_FALSE(ui(w).drop_zone.isNull());
    // The empty state's text now names the chosen folder's last component and the next step, and
    // no longer invites a drop.
    const QString invitation = ui(w).drop_zone->text();
    EXPECT_TRUE(invitation.contains(to_qstring(dir.path().filename()))) << invitation.toStdString();
    EXPECT_TRUE(invitation.contains(QStringLiteral("Pulsa «Buscar documentos parecidos» para empezar.")));
    EXPECT_FALSE(invitation.contains(QStringLiteral("Arrastra aquí una carpeta   ·")));

    // An empty answer once a folder is chosen keeps it.
    Dialogs::queue_folder(QString());
    choose->click();
    EXPECT_EQ(w.session().folder(), dir.path()) << "a cancel keeps the folder";

    // The dialog opens at home first, then where the user was last; never in the working folder.
    ASSERT_EQ(Dialogs::asked().size(), 3u);
    const QString starts[] = {QDir::homePath(), QDir::homePath(), to_qstring(dir.path())};
    for (std::size_t i = 0; i < 3; ++i) {
        const Dialogs::Asked& asked = Dialogs::asked()[i];
        EXPECT_EQ(asked.kind, QStringLiteral("folder"));
        EXPECT_EQ(asked.title, QStringLiteral("Elige una carpeta con documentos"));
        EXPECT_EQ(asked.text, starts[i]) << i;
    }
}

// What is shown, and what organising would act on, always belongs to the folder on display.
TEST_F(MainWindowTest, ChoosingAFolderClearsTheShownResult) {
    // Shows a result and opens both panels by hand so the folder choice below has something to
    // clear.
    MainWindow& w = *window;
    testing::TempDir dir;
    testing::show_result(w, testing::result_with({testing::group_of("a", 3)}, 1, 0, true));
    ASSERT_NE(ui(w).chips_row->count(), 0);
    ui(w).confirm_frame->show();
    ui(w).tune_frame->show();
    Dialogs::queue_folder(to_qstring(dir.path()));
    ui(w).choose_btn->click();
    // No result, no chips, both panels hidden, the drop zone back and analysis possible for the
    // new folder.
    EXPECT_EQ(w.session().result(), nullptr);
    EXPECT_EQ(ui(w).chips_row->count(), 0);
    EXPECT_TRUE(ui(w).confirm_frame->isHidden());
    EXPECT_TRUE(ui(w).tune_frame->isHidden());
    EXPECT_FALSE(ui(w).drop_zone.isNull());
    EXPECT_TRUE(ui(w).analyze_btn->isEnabled());
}

// Drag and drop over the window, with real folders and files.
class DragDropTest : public MainWindowTest {
protected:
    // Base setup first, so the window exists; then two folders with one file each and a loose
    // file, whose path `write` returns into `file`.
    void SetUp() override {
        MainWindowTest::SetUp();
        dir.write("docs/a.txt", "hola");
        dir.write("otra/b.txt", "adiós");
        file = dir.write("suelto.txt", "texto");
    }

    // Sends a drag enter for `urls`; returns whether the window accepted it.
    bool enter(const QList<QUrl>& urls) {
        // The mime data lives on the stack for the event's whole life; `sendEvent` is synchronous,
        // so acceptance can be read right after.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }
    // Sends a drop of `urls`; returns whether the drop's action was accepted.
    bool drop(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // The drop event takes a floating-point position, unlike the enter event.
        QDropEvent event(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }
    // A local-file URL for a path under the temporary folder; the path need not exist.
    QUrl url(const char* rel) const { return QUrl::fromLocalFile(to_qstring(dir / rel)); }

    testing::TempDir dir;
    std::filesystem::path file;
};

TEST_F(DragDropTest, OnlyAFirstUrlNamingAFolderCounts) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        const char* taken;  // the folder the drop sets, or nullptr when the drag is refused
    };
    // Only the first URL decides: two folders take the first, a file first refuses the drag even
    // with a folder after it, and a web link, a missing folder or no URL at all are refused.
    const Case cases[] = {
        {"a folder", {url("docs")}, "docs"},
        {"two folders", {url("otra"), url("docs")}, "otra"},
        {"a file", {url("suelto.txt")}, nullptr},
        {"a file, then a folder", {url("suelto.txt"), url("docs")}, nullptr},
        {"a web link", {QUrl(QStringLiteral("https://example.com/docs"))}, nullptr},
        {"a vanished folder", {url("ya-no-existe")}, nullptr},
        {"nothing", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case, since an accepted drop leaves its folder set; assigning drops
        // the previous window.
        window = std::make_unique<MainWindow>();
        const bool accepted = enter(c.urls);
        EXPECT_EQ(accepted, c.taken != nullptr);
        EXPECT_EQ(drag_active(), c.taken != nullptr) << "highlight while dragging";
        // The drop sets the folder but never accepts its own action, so no copy or move is
        // reported to the drag's source.
        EXPECT_FALSE(drop(c.urls)) << "the drop's own action is never accepted";
        EXPECT_FALSE(drag_active()) << "the drop ends the highlight";
        if (c.taken != nullptr) {
            EXPECT_EQ(window->session().folder(), dir / c.taken);
            EXPECT_EQ(ui(*window).folder_label->text(), QDir::toNativeSeparators(to_qstring(dir / c.taken)));
            EXPECT_TRUE(ui(*window).analyze_btn->isEnabled());
        } else {
            EXPECT_FALSE(window->session().folder().has_value());
            EXPECT_EQ(ui(*window).folder_label->text(), QStringLiteral("Ninguna carpeta seleccionada"));
            EXPECT_FALSE(ui(*window).analyze_btn->isEnabled());
        }
    }
}

TEST_F(DragDropTest, LeavingEndsTheHighlight) {
    // A drag of a real folder turns the highlight on before the leave.
    ASSERT_TRUE(enter({url("docs")}));
    ASSERT_TRUE(drag_active());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window.get(), &leave);
    EXPECT_FALSE(drag_active());
    // Leaving sets no folder: only a drop does.
    EXPECT_FALSE(window->session().folder().has_value());
}

TEST_F(DragDropTest, HighlightRepaintsTheDropZone) {
    // The sheet's dragActive rule only shows when the zone is polished again: compare its painted
    // background with and without the highlight.
    window->show();
    QPushButton* zone = ui(*window).drop_zone;
    // Samples one pixel at the zone's horizontal middle, 8 pixels from the top, and returns it as
    // `#rrggbb` for comparing with the theme's colour names.
    auto background = [zone] {
        const QImage image = zone->grab().toImage();
        return image.pixelColor(image.width() / 2, 8).name();
    };
    EXPECT_EQ(background(), COLORS.q("surface"));
    ASSERT_TRUE(enter({url("docs")}));
    EXPECT_EQ(background(), COLORS.q("accent_soft"));
    drop({url("docs")});
    EXPECT_EQ(background(), COLORS.q("surface"));
}

TEST_F(DragDropTest, DropAfterTheResultsAreaWasClearedStillTakesTheFolder) {
    // An empty result replaces the empty state, so the drop zone is deleted and its `QPointer`
    // goes null.
    testing::show_result(*window, core::AnalysisResult{});
    ASSERT_TRUE(ui(*window).drop_zone.isNull());
    EXPECT_TRUE(enter({url("docs")}));
    // Even without a zone to highlight, the window's handler still takes the dropped folder.
    EXPECT_FALSE(drop({url("docs")}));
    EXPECT_EQ(window->session().folder(), dir / "docs");
    EXPECT_TRUE(ui(*window).analyze_btn->isEnabled());
}

TEST_F(MainWindowTest, ClearingChipsRemovesWidgetsAndStretches) {
    MainWindow& w = *window;
    // One group gives at least a first chip and the closing stretch.
    testing::show_result(w, testing::result_with({testing::group_of("a", 3)}, 1, 0, true));
    ASSERT_GE(ui(w).chips_row->count(), 2);
    auto* first = qobject_cast<QLabel*>(ui(w).chips_row->itemAt(0)->widget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("📄 4 documentos"));
    EXPECT_EQ(first->property("chip").toString(), QStringLiteral("muted"));
    // The last layout item has no widget: it is the stretch that keeps the chips to the left.
    EXPECT_EQ(ui(w).chips_row->itemAt(ui(w).chips_row->count() - 1)->widget(), nullptr) << "a closing stretch";
    // A guarded pointer, so the label's deletion can be observed without dangling.
    const QPointer<QLabel> watched(first);

    testing::TempDir dir;
    Dialogs::queue_folder(to_qstring(dir.path()));
    // Choosing a folder clears the chips row.
    ui(w).choose_btn->click();
    EXPECT_EQ(ui(w).chips_row->count(), 0);
    // The label leaves the widget tree at once, while its deletion waits for the event loop.
    EXPECT_EQ(watched->parent(), nullptr) << "detached at once";
    // Runs the deferred deletion, after which the guarded pointer is null.
    settle();
    EXPECT_TRUE(watched.isNull()) << "deleted by the event loop";
}

TEST_F(MainWindowTest, ClearingResultsForgetsTheDropZone) {
    MainWindow& w = *window;
    // Watches the zone so its deletion can be checked after `settle`.
    const QPointer<QPushButton> zone(ui(w).drop_zone);
    testing::show_result(w, core::AnalysisResult{});
    EXPECT_TRUE(ui(w).drop_zone.isNull());
    EXPECT_EQ(ui(w).results_layout->count(), 0);
    settle();
    EXPECT_TRUE(zone.isNull());
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "docs");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(to_qstring(dir / "docs"))});
    QDragEnterEvent enter_event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // With no drop zone left, a drag enter must not recreate it in the results layout.
    QCoreApplication::sendEvent(&w, &enter_event);  // nothing to highlight any more
    EXPECT_EQ(ui(w).results_layout->count(), 0) << "nothing brings the drop zone back";
}

TEST_F(MainWindowTest, TheSheetMatchesEveryHookTheWindowSets) {
    // Hooks of the result view, which builds its widgets later: its cards and chips kinds.
    QSet<QString> names;
    // Seeded with the result view's hooks, whose widgets do not exist yet and so cannot be
    // collected below.
    QSet<QString> properties = {QStringLiteral("[card=\"loose\"]"), QStringLiteral("[chip=\"muted\"]"),
                                QStringLiteral("[chip=\"accent\"]"), QStringLiteral("[chip=\"warn\"]"),
                                QStringLiteral("[chip=\"success\"]")};
    // Names that only let tests and tools find a control; the sheet has no need of them.
    const QSet<QString> finding_only = {
        QStringLiteral("chooseBtn"),    QStringLiteral("recursiveBox"), QStringLiteral("semanticBox"),
        QStringLiteral("progressBar"),  QStringLiteral("chipsRow"),     QStringLiteral("thresholdSlider"),
        QStringLiteral("resultsStack"), QStringLiteral("confirmLabel"), QStringLiteral("looseBox"),
        QStringLiteral("finalFirstBox"),
        QStringLiteral("moveRadio"),    QStringLiteral("copyRadio"),    QStringLiteral("sortBox"),
        QStringLiteral("header"),
    };
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        // Collects every object name except Qt's own `qt_` names and those that exist only for
        // finding controls.
        if (!name.isEmpty() && !name.startsWith(QStringLiteral("qt_")) && !finding_only.contains(name)) {
            names << name;
        }
        // Each dynamic property becomes an attribute selector such as `[chip="muted"]`; Qt's `_q_`
        // properties are skipped.
        for (const QByteArray& property : child->dynamicPropertyNames()) {
            if (property.startsWith("_q_")) {
                continue;  // Qt's own bookkeeping
            }
            const QVariant value = child->property(property.constData());
            // A boolean property is looked up as its `="true"` selector; other values go through
            // their text.
            const QString shown =
                value.typeId() == QMetaType::Bool ? QStringLiteral("true") : value.toString();
            properties << QStringLiteral("[%1=\"%2\"]").arg(QString::fromLatin1(property), shown);
        }
    }
    // An exact count, so a new object name must be added to the sheet or to `finding_only` before
    // this passes; the message lists the expected names.
    EXPECT_EQ(names.size(), 23) << "title, subtitle, status, folderLabel, linkBtn, optionsPanel, analyzeBtn, "
                                   "cancelBtn, tunePanel, dropZone, resultsView, stepLabel, confirmFrame, "
                                   "organizeBtn, undoBtn, undoOpenBtn, marksBtn, downloadModelBtn, modelNote, "
                                   "reanalyseBtn, searchBox, openFolderBtn, openReportBtn";
    // The sheet text the light theme builds, searched as plain text for each name and selector.
    const QString sheet = detail::qss(LIGHT);
    for (const QString& name : names) {
        EXPECT_TRUE(sheet.contains(QLatin1Char('#') + name)) << name.toStdString();
    }
    for (const QString& property : properties) {
        EXPECT_TRUE(sheet.contains(property)) << property.toStdString();
    }
}

// Every visible button and label of `window` that is cut: narrower or lower than it needs to be read whole,
// or reaching outside the window. Labels that give way on purpose (the tagline) are left out.
QStringList cut_controls(const QWidget& window) {
    // Skips hidden controls, controls that are neither labels nor buttons, and those with an
    // `Ignored` horizontal policy, the tagline among them.
    QStringList cut;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(control);
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (!control->isVisible() || (label == nullptr && button == nullptr) ||
            control->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
            continue;
        }
        // The smallest size the control needs; for a wrapping label the height it needs at its
        // current width replaces the hinted height.
        QSize need = control->minimumSizeHint();
        if (label != nullptr && label->wordWrap()) {
            need.setHeight(label->heightForWidth(control->width()));
        }
        // The control's rectangle in window coordinates, which must lie inside the window.
        const QRect placed(control->mapTo(&window, QPoint(0, 0)), control->size());
        if (control->width() < need.width() || control->height() < need.height() ||
            !window.rect().contains(placed)) {
            // Texts are cut to 40 characters so failure messages stay readable.
            cut << (label != nullptr ? label->text() : button->text()).left(40);
        }
    }
    return cut;
}

// However small the window manager makes the window, it stops at a size where every control is whole,
// with the longest engine line and a result's every panel on show; the tagline is left out rather than cut.
TEST_F(MainWindowTest, AtItsSmallestEveryControlIsWhole) {
    MainWindow& w = *window;
    w.show();
    std::vector<core::Group> groups;
    for (int i = 0; i < 30; ++i) {
        groups.push_back(testing::group_of("grupo con un nombre bastante largo " + std::to_string(i), 4, 1));
    }
    // The same large result as the 800×600 test, with the longest engine line, so every panel and
    // chip is on show.
    core::AnalysisResult result = testing::skipping_files(testing::result_with(groups, 3, 2, true), 12);
    result.semantic_unavailable = true;
    testing::show_result(w, result);
    // A size above the minimum, one far below it, and the 800×600 case.
    for (const QSize asked : {QSize(611, 510), QSize(300, 200), QSize(800, 600)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(asked.width()).arg(asked.height()).toStdString());
        // As a window manager does: the size asked for, held to the window's minimum as that settles.
        for (int i = 0; i < 3; ++i) {
            w.resize(asked.expandedTo(w.minimumSize()));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(cut_controls(w), QStringList());
    }
    // After the 800×600 round the window is exactly that size, so the minimum allows it.
    EXPECT_EQ(w.size(), QSize(800, 600)) << "800x600 stays possible";
    // At the true minimum the tagline no longer fits.
    w.resize(w.minimumSize());
    QCoreApplication::processEvents();
    QLabel* tagline = nullptr;
    for (QLabel* label : w.findChildren<QLabel*>(QStringLiteral("subtitle"))) {
        // Keeps the last muted label whose text starts with the lock sign.
        tagline = label->text().startsWith(QStringLiteral("🔒")) ? label : tagline;
    }
    ASSERT_NE(tagline, nullptr);
    // Narrower than its size hint, so the tagline cannot show whole at this size.
    ASSERT_LT(tagline->width(), tagline->sizeHint().width());
    const QImage painted = tagline->grab().toImage();
    bool blank = true;
    // Every pixel equal to the top-left one means nothing but background was painted.
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            blank = blank && painted.pixel(x, y) == painted.pixel(0, 0);
        }
    }
    EXPECT_TRUE(blank) << "a tagline that does not fit is not drawn cut";
}

// A new result is read from its top, wherever the list was left.
TEST_F(MainWindowTest, ANewResultStartsAtTheTop) {
    MainWindow& w = *window;
    w.resize(840, 720);
    w.show();
    std::vector<core::Group> groups;
    // Sixty groups make the list taller than the window so it scrolls.
    for (int i = 0; i < 60; ++i) {
        groups.push_back(testing::group_of("grupo " + std::to_string(i), 4));
    }
    testing::show_result(w, testing::result_with(groups, 3, 0, true));
    QCoreApplication::processEvents();
    QScrollBar* bar = ui(w).results_view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Scrolls halfway; showing a new result must reset the bar to 0.
    bar->setValue(bar->maximum() / 2);
    testing::show_result(w, testing::result_with(groups, 3, 0, true));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

// Enter presses the focused button and nothing else: with a result on show, no other control starts a new
// analysis or organises. F5 analyses again, but asks before it replaces the result.
TEST_F(MainWindowTest, EnterPressesOnlyTheFocusedButton) {
    MainWindow& w = *window;
    w.show();
    testing::TempDir dir;
    // A real file, so the analysis started at the end of this test has something to read.
    dir.write("a.txt", "uno dos tres");
    Dialogs::queue_folder(to_qstring(dir.path()));
    ui(w).choose_btn->click();
    core::AnalysisResult shown = testing::result_with({testing::group_of("a", 3)}, 1, 0, true);
    // The result carries the chosen folder, as a result of the folder on display.
    shown.folder = dir.path();
    testing::show_result(w, shown);
    // Kept to tell by pointer identity whether a later result replaced it.
    const AnalysisResultPtr held = w.session().result();
    const testing::WindowParts parts = ui(w);
    ASSERT_TRUE(parts.analyze_btn->isEnabled());
    // Focuses the target and sends a Return press straight to it; the send is synchronous.
    auto press_enter = [](QWidget* target) {
        target->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
    };
    // Runs the event loop until the session is idle, for at most 20 seconds; false if it never
    // gets there.
    auto idle = [&] { return testing::wait_for([&] { return !w.session().busy(); }, 20000); };

    // Enter on each of these controls must start nothing, ask nothing and keep the result.
    const std::pair<const char*, QWidget*> quiet[] = {
        {"copy", parts.copy_radio},       {"move", parts.move_radio},     {"loose documents", parts.ungrouped_cb},
        {"slider", parts.threshold_slider}, {"groups", parts.results_view},
    };
    for (const auto& [name, target] : quiet) {
        SCOPED_TRACE(name);
        // Cleared per case, so `asked()` reflects only this press.
        Dialogs::reset();
        press_enter(target);
        EXPECT_FALSE(w.session().busy()) << "no analysis starts";
        EXPECT_TRUE(Dialogs::asked().empty()) << "nothing is organised or asked";
        EXPECT_EQ(w.session().result(), held);
    }
    // Sets copy as the mode again before organising, whatever the presses above left.
    parts.copy_radio->setChecked(true);

    Dialogs::reset();
    // The organise question is answered No, so nothing is organised and the result stays.
    Dialogs::queue_button(QMessageBox::No);
    press_enter(parts.organize_btn);
    ASSERT_EQ(Dialogs::asked().size(), 1u) << "the focused organise button asks what it always asks";
    EXPECT_EQ(w.session().result(), held);

    // A shortcut would take Enter before any focused control sees it.
    QShortcut* f5 = nullptr;
    // No shortcut may take Return or Enter; the F5 shortcut, if present, is kept for the checks
    // below.
    for (QShortcut* shortcut : w.findChildren<QShortcut*>()) {
        EXPECT_NE(shortcut->key(), QKeySequence(Qt::Key_Return));
        EXPECT_NE(shortcut->key(), QKeySequence(Qt::Key_Enter));
        f5 = shortcut->key() == QKeySequence(Qt::Key_F5) ? shortcut : f5;
    }
    ASSERT_NE(f5, nullptr);
    Dialogs::reset();
    Dialogs::queue_button(QMessageBox::No);
    // Emitting `activated` runs F5's handler without key routing; with a result on show it asks
    // before analysing again.
    emit f5->activated();
    ASSERT_EQ(Dialogs::asked().size(), 1u);
    EXPECT_EQ(Dialogs::asked()[0].title, QStringLiteral("Analizar de nuevo"));
    EXPECT_FALSE(w.session().busy()) << "a no keeps the result";
    EXPECT_EQ(w.session().result(), held);

    // Enter on the focused analyse button starts an analysis at once, so the session is busy right
    // after the send.
    press_enter(parts.analyze_btn);
    EXPECT_TRUE(w.session().busy()) << "the focused analyse button analyses";
    ASSERT_TRUE(idle());
    // Once idle, a new result has replaced the one held.
    EXPECT_NE(w.session().result(), held);
}

TEST_F(MainWindowTest, TitleFollowsTheThemeWhenRebuilt) {
    // The theme is read from the environment; `refresh_theme` rebuilds the styling for the running
    // application.
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    // Both the static title text and the already built window's label carry the dark accent.
    EXPECT_TRUE(MainWindow::title_html().contains(DARK.q("accent")));
    EXPECT_TRUE(ui(*window).title_label->text().contains(DARK.q("accent")));
    // Back to light, because the application object is shared by every test of the executable.
    env.set("TRAMELO_THEME", "light");
    refresh_theme(app());
}

}  // namespace
}  // namespace tramelo::gui
