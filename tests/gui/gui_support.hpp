#pragma once
// Helpers shared by the interface tests.
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/style.hpp"

// Lets GoogleTest show Qt texts as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tramelo::testing {

// Sets or unsets environment variables for one test and puts the previous values back afterwards.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }

    // Sets `name` to `value`, or unsets it for nullopt.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            saved_[name] = qEnvironmentVariableIsSet(name.c_str())
                               ? std::optional<QByteArray>(qgetenv(name.c_str()))
                               : std::nullopt;
        }
        if (value) {
            qputenv(name.c_str(), QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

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
