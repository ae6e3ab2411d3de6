#pragma once
// Helpers shared by the interface tests.
#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include "support/env_guard.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/style.hpp"

// Lets GoogleTest show Qt texts as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tramelo::testing {

// The texts of the chips row, left to right.
inline QStringList chip_texts(const gui::MainWindow& window) {
    QStringList out;
    for (int i = 0; i < window.chips_row->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(window.chips_row->itemAt(i)->widget())) {
            out << label->text();
        }
    }
    return out;
}

// What the results area holds, top to bottom: a label's text, or "card:" and the card kind of a frame.
inline QStringList result_entries(const gui::MainWindow& window) {
    QStringList out;
    for (int i = 0; i < window.results_layout->count(); ++i) {
        QWidget* w = window.results_layout->itemAt(i)->widget();
        if (auto* frame = qobject_cast<QFrame*>(w); frame != nullptr && frame->property("card").isValid()) {
            out << QStringLiteral("card:") + frame->property("card").toString();
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            out << label->text();
        }
    }
    return out;
}

// The application object that tests/gui/gui_main.cpp made.
inline QApplication* app() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A freshly built window under the light theme, with the modal queues empty before and after the test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TRAMELO_THEME", "light");
        env.set("QUENZO_THEME", std::nullopt);
        gui::apply_theme(app());
        gui::Dialogs::reset();
        window = std::make_unique<gui::MainWindow>();
    }
    void TearDown() override {
        window.reset();
        gui::Dialogs::reset();
    }

    EnvGuard env;
    std::unique_ptr<gui::MainWindow> window;
};

}  // namespace tramelo::testing
