/*
 * Checks the Dialogs seam that tests use in place of real boxes, along with the drawn message
 * icons and the two dialog builders. Answers queued with queue_button and queue_folder are handed
 * out in queue order. Each call is recorded in asked() with a kind, a title and a text. reset()
 * empties the queues and the record, and the fixture calls it on both sides of every test. The
 * icon test samples pixels at fixed shares of the side for each palette and pixel ratio. The last
 * two tests build a real QMessageBox and QFileDialog through detail and inspect their setup.
 */
#include "tramelo/gui/dialogs.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPushButton>
#include <memory>
#include <string>

#include "gui/gui_support.hpp"
#include "tramelo/gui/message_icons.hpp"
#include "tramelo/gui/spanish.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::gui {
namespace {

class DialogsTest : public ::testing::Test {
protected:
    // The seam's state is static, so an answer left queued or a record kept by one test would
    // otherwise be taken or counted by the next.
    void SetUp() override { Dialogs::reset(); }
    void TearDown() override { Dialogs::reset(); }
};

// Buttons and folders sit in separate queues. The two questions take No and then Yes in the order
// queued, and existing_directory takes "/datos" from the folder queue whatever buttons were queued
// before it.
TEST_F(DialogsTest, QueuedAnswersAreTakenInOrderAndRecorded) {
    Dialogs::queue_button(QMessageBox::No);
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_button(QMessageBox::Ok);
    Dialogs::queue_button(QMessageBox::Ok);
    Dialogs::queue_folder(QStringLiteral("/datos"));

    // The first queued answer, No, comes back even though the offered buttons list Yes first.
    EXPECT_EQ(Dialogs::question(nullptr, QStringLiteral("Confirmar"), QStringLiteral("¿Seguro?"),
                                QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(Dialogs::question(nullptr, QStringLiteral("Confirmar"), QStringLiteral("¿De verdad?"),
                                QMessageBox::Yes | QMessageBox::No),
              QMessageBox::Yes);
    // These return nothing to check; they are here so the record must hold them, between the
    // questions and the folder, under the kinds "critical" and "information".
    Dialogs::critical(nullptr, QStringLiteral("Error"), QStringLiteral("No es una carpeta: /x"));
    Dialogs::information(nullptr, QStringLiteral("Organización completa"), QStringLiteral("Listo"));
    EXPECT_EQ(Dialogs::existing_directory(nullptr, QStringLiteral("Elige")), QStringLiteral("/datos"));

    // One entry per call, in call order. The folder dialog's prompt is stored as its title, and
    // its text is empty.
    const std::vector<Dialogs::Asked> expected = {
        {"question", "Confirmar", "¿Seguro?"},
        {"question", "Confirmar", "¿De verdad?"},
        {"critical", "Error", "No es una carpeta: /x"},
        {"information", "Organización completa", "Listo"},
        {"folder", "Elige", ""},
    };
    // Fatal here, so the loop below never indexes past the end of a shorter record.
    ASSERT_EQ(Dialogs::asked().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Streaming the index names the entry that differs when an expectation fails.
        EXPECT_EQ(Dialogs::asked()[i].kind, expected[i].kind) << i;
        EXPECT_EQ(Dialogs::asked()[i].title, expected[i].title) << i;
        EXPECT_EQ(Dialogs::asked()[i].text, expected[i].text) << i;
    }
}

// One call to reset must clear three things at once: the queued button, the queued folder and the
// record.
TEST_F(DialogsTest, ResetForgetsAnswersAndRecord) {
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_folder(QStringLiteral("/datos"));
    // Recorded before the reset, so an empty asked() afterwards shows that the record was cleared
    // and not simply never written.
    Dialogs::critical(nullptr, QStringLiteral("Error"), QStringLiteral("x"));
    Dialogs::reset();
    EXPECT_TRUE(Dialogs::asked().empty());
    // The folder queued before the reset is gone: the next dialog takes the answer queued after it.
    Dialogs::queue_folder(QString());
    EXPECT_EQ(Dialogs::existing_directory(nullptr, QStringLiteral("Elige")), QString());
}

// Where each icon shows its shape's colour and its mark's, as shares of its side.
struct IconLook {
    // The message kind passed to message_icon to draw the icon under test.
    MessageKind kind;
    // Used only in the scoped traces, to name the icon that failed.
    const char* name;
    // A palette key passed to Palette::q to get the colour the shape must have.
    const char* shape;
    // The point, as fractions of width and height, that must show the on_accent colour of the
    // mark.
    QPointF mark;
};
// Every shape is sampled at (0.5, 0.86). The mark is sampled at the centre for warning and
// critical, lower for information (0.6) and lower still for question (0.74).
const IconLook ICONS[] = {
    {MessageKind::question, "question", "accent", {0.5, 0.74}},
    {MessageKind::information, "information", "accent", {0.5, 0.6}},
    {MessageKind::warning, "warning", "warn", {0.5, 0.5}},
    {MessageKind::critical, "critical", "danger", {0.5, 0.5}},
};

// Turns a share into device pixels by scaling it with the image's real size and truncating. For a
// 64-pixel image, (0.5, 0.74) becomes pixel (32, 47). Because it works on the rendered image, one
// share fits either pixel ratio. QColor::name() gives "#rrggbb", so alpha plays no part in the
// comparison.
QString color_at(const QPixmap& icon, const QPointF& share) {
    const QImage image = icon.toImage();
    return image
        .pixelColor(static_cast<int>(share.x() * image.width()), static_cast<int>(share.y() * image.height()))
        .name();
}

// Covers two palettes, two ratios and four kinds, 16 icons in all. At ratio 2 the pixmap is twice
// MESSAGE_ICON_SIZE wide in device pixels, yet its device-independent size stays MESSAGE_ICON_SIZE
// square, so it is laid out at the same size but drawn sharp.
TEST(MessageIcons, EachKindIsDrawnInTheThemesColoursAtTheScreensPixelRatio) {
    for (const Palette* palette : {&LIGHT, &DARK}) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const IconLook& look : ICONS) {
                SCOPED_TRACE(std::string(palette == &LIGHT ? "light " : "dark ") + look.name + " at " +
                             std::to_string(ratio));
                const QPixmap icon = message_icon(look.kind, *palette, ratio);
                EXPECT_EQ(icon.devicePixelRatio(), ratio);
                EXPECT_EQ(icon.width(), static_cast<int>(MESSAGE_ICON_SIZE * ratio));
                EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(MESSAGE_ICON_SIZE, MESSAGE_ICON_SIZE));
                // (0.5, 0.86) falls inside the shape and below the mark for every kind in ICONS.
                EXPECT_EQ(color_at(icon, {0.5, 0.86}), palette->q(look.shape)) << "the shape";
                EXPECT_EQ(color_at(icon, look.mark), palette->q("on_accent")) << "the mark";
                // The top-left corner must be fully transparent, so the shape does not fill its
                // square.
                EXPECT_EQ(icon.toImage().pixelColor(0, 0).alpha(), 0) << "a transparent corner";
            }
        }
    }
}

// Switches the theme to dark through the environment and refreshes the application. The icon must
// then come from DARK rather than from whichever palette was active before.
TEST_F(DialogsTest, MessageBoxesShowTheProgramsIconAndSpanishButtons) {
    testing::EnvGuard env;
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(testing::app());
    for (const IconLook& look : ICONS) {
        // Yes, No and Ok are all offered so that each button's Spanish text can be checked in one
        // box, with No as the default.
        const std::unique_ptr<QMessageBox> box =
            detail::message_box(nullptr, look.kind, QStringLiteral("Confirmar"), QStringLiteral("¿Seguro?"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok, QMessageBox::No);
        SCOPED_TRACE(look.name);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirmar"));
        EXPECT_EQ(box->text(), QStringLiteral("¿Seguro?"));
        // Compared pixel for pixel with an icon freshly drawn at the box's own device pixel ratio,
        // so the box must draw for the screen it is on.
        EXPECT_EQ(box->iconPixmap().toImage(),
                  message_icon(look.kind, DARK, box->devicePixelRatio()).toImage());
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Sí"));
        EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("No"));
        EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("Aceptar"));
        // No button may carry an icon; only the text is shown.
        for (QAbstractButton* button : box->buttons()) {
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
        // defaultButton() returns a QPushButton*, so it is cast to compare it with button()'s
        // QAbstractButton*.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
    }
    // Sets the light theme back, so the dark theme set here does not carry into later tests that
    // share the application.
    env.set("TRAMELO_THEME", "light");
    refresh_theme(testing::app());
}

// The dialog must pick folders only (Directory mode with ShowDirsOnly), open at the given path and
// use DefaultLocaleFileDetails as its proxy model. qobject_cast yields null if the proxy is any
// other type or missing.
TEST_F(DialogsTest, TheFolderDialogOffersFoldersOnlyWithLocalDetails) {
    const std::unique_ptr<QFileDialog> dialog =
        detail::folder_dialog(nullptr, QStringLiteral("Elige una carpeta"), QStringLiteral("/tmp"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Elige una carpeta"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(dialog->directory().absolutePath(), QStringLiteral("/tmp"));
    EXPECT_NE(qobject_cast<DefaultLocaleFileDetails*>(dialog->proxyModel()), nullptr);
}

}  // namespace
}  // namespace tramelo::gui
