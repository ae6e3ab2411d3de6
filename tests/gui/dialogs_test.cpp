#include "tramelo/gui/dialogs.hpp"

#include <gtest/gtest.h>

#include "gui/gui_support.hpp"

namespace tramelo::gui {
namespace {

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { Dialogs::reset(); }
    void TearDown() override { Dialogs::reset(); }
};

TEST_F(DialogsTest, QueuedAnswersAreTakenInOrderAndRecorded) {
    Dialogs::queue_button(QMessageBox::No);
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_button(QMessageBox::Ok);
    Dialogs::queue_button(QMessageBox::Ok);
    Dialogs::queue_folder(QStringLiteral("/datos"));

    EXPECT_EQ(Dialogs::question(nullptr, QStringLiteral("Confirmar"), QStringLiteral("¿Seguro?"),
                                QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(Dialogs::question(nullptr, QStringLiteral("Confirmar"), QStringLiteral("¿De verdad?"),
                                QMessageBox::Yes | QMessageBox::No),
              QMessageBox::Yes);
    Dialogs::critical(nullptr, QStringLiteral("Error"), QStringLiteral("No es una carpeta: /x"));
    Dialogs::information(nullptr, QStringLiteral("Organización completa"), QStringLiteral("Listo"));
    EXPECT_EQ(Dialogs::existing_directory(nullptr, QStringLiteral("Elige")), QStringLiteral("/datos"));

    const std::vector<Dialogs::Asked> expected = {
        {"question", "Confirmar", "¿Seguro?"},
        {"question", "Confirmar", "¿De verdad?"},
        {"critical", "Error", "No es una carpeta: /x"},
        {"information", "Organización completa", "Listo"},
        {"folder", "Elige", ""},
    };
    ASSERT_EQ(Dialogs::asked().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Dialogs::asked()[i].kind, expected[i].kind) << i;
        EXPECT_EQ(Dialogs::asked()[i].title, expected[i].title) << i;
        EXPECT_EQ(Dialogs::asked()[i].text, expected[i].text) << i;
    }
}

TEST_F(DialogsTest, ResetForgetsAnswersAndRecord) {
    Dialogs::queue_button(QMessageBox::Yes);
    Dialogs::queue_folder(QStringLiteral("/datos"));
    Dialogs::critical(nullptr, QStringLiteral("Error"), QStringLiteral("x"));
    Dialogs::reset();
    EXPECT_TRUE(Dialogs::asked().empty());
    // The folder queued before the reset is gone: the next dialog takes the answer queued after it.
    Dialogs::queue_folder(QString());
    EXPECT_EQ(Dialogs::existing_directory(nullptr, QStringLiteral("Elige")), QString());
}

}  // namespace
}  // namespace tramelo::gui
