// The download button of the advanced options, against a local server serving the tiny model: shown only
// while the model is missing, it fetches the model in the background with progress, and cancelling or a
// failure says so in Spanish.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gui/gui_support.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/model_files.hpp"

namespace tramelo::testing {
namespace {

using testing::ui;

namespace fs = std::filesystem;

class ModelDownloadWindowTest : public WindowTest {
protected:
    void SetUp() override {
        hide_model_caches(env, tmp / "home");
        env.set("HF_HUB_OFFLINE", "1");
        manifest = tiny_manifest();
        serve_tiny_model(tmp / "served", manifest);
        server.emplace(tmp / "served");
        env.set(core::semantic::HUB_URL_FOR_TESTS_VARIABLE, server->base_url());
        WindowTest::SetUp();
        window->session().set_model_manifest(manifest);
        ui(*window).options_toggle->setChecked(true);
    }
    QPushButton* button() const {
        return window->findChild<QPushButton*>(QStringLiteral("downloadModelBtn"));
    }
    // Clicks the button and lets the window run until the download has ended.
    void download() {
        button()->click();
        ASSERT_TRUE(wait_for([&] { return !window->session().busy(); }, 60000));
    }

    TempDir tmp;
    core::semantic::ModelManifest manifest;
    std::optional<LocalHttpServer> server;
};

TEST_F(ModelDownloadWindowTest, FetchesTheMissingModelAndThenHidesTheButton) {
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->text(), QStringLiteral("Descargar (90 MB)"));
    EXPECT_FALSE(button()->isHidden());
    // Beside the option it concerns, a note says the detection cannot run yet; unticked, nothing is missing.
    auto* note = testing::named<QLabel>(*window, "modelNote");
    EXPECT_FALSE(note->isHidden());
    ui(*window).semantic_cb->click();
    EXPECT_TRUE(note->isHidden());
    ui(*window).semantic_cb->click();
    EXPECT_FALSE(note->isHidden());
    download();
    EXPECT_TRUE(button()->isHidden());
    EXPECT_TRUE(note->isHidden());
    EXPECT_TRUE(ui(*window).status->text().startsWith(QStringLiteral("Modelo descargado.")));
    EXPECT_NO_THROW(core::semantic::find_model_files("all-MiniLM-L6-v2"));
    EXPECT_TRUE(gui::Dialogs::asked().empty());
    // The offline switch is back once the download's thread has ended.
    EXPECT_STREQ(std::getenv("HF_HUB_OFFLINE"), "1");
}

TEST_F(ModelDownloadWindowTest, AFailureShowsItsMessageAndKeepsTheButton) {
    server->set_fault("vocab.txt", {Fault::not_found});
    gui::Dialogs::queue_button(QMessageBox::Ok);
    download();
    EXPECT_EQ(ui(*window).status->text(), QStringLiteral("No se pudo descargar el modelo."));
    ASSERT_EQ(gui::Dialogs::asked().size(), 1u);
    EXPECT_EQ(gui::Dialogs::asked()[0].kind, QStringLiteral("critical"));
    EXPECT_TRUE(gui::Dialogs::asked()[0].text.contains(QStringLiteral("código 404")));
    EXPECT_FALSE(button()->isHidden());
    EXPECT_TRUE(button()->isEnabled());
}

TEST_F(ModelDownloadWindowTest, CancellingStopsTheDownloadQuietly) {
    server->set_fault("model.safetensors", {Fault::stall, 1000});
    button()->click();
    // The bar moves once bytes arrive; then the user cancels.
    ASSERT_TRUE(wait_for([&] { return ui(*window).progress->maximum() == 1000 && ui(*window).progress->value() > 0; },
                         60000));
    EXPECT_FALSE(ui(*window).cancel_btn->isHidden());
    ui(*window).cancel_btn->click();
    ASSERT_TRUE(wait_for([&] { return !window->session().busy(); }, 60000));
    EXPECT_TRUE(ui(*window).status->text().startsWith(QStringLiteral("Descarga cancelada.")));
    EXPECT_TRUE(gui::Dialogs::asked().empty());
    EXPECT_FALSE(button()->isHidden());
    EXPECT_THROW(core::semantic::find_model_files("all-MiniLM-L6-v2"), core::ModelError);
}

TEST(ModelDownloadButton, HiddenWhenTheModelIsAlreadyHere) {
    EnvGuard env;
    TempDir tmp;
    hide_model_caches(env, tmp / "home");
    copy_hub_model(tmp / "home" / ".cache" / "huggingface" / "hub");
    gui::MainWindow window;
    auto* button = window.findChild<QPushButton*>(QStringLiteral("downloadModelBtn"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isHidden());
}

}  // namespace
}  // namespace tramelo::testing
