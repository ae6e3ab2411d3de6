#pragma once
// Helpers shared by the interface tests.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/env_guard.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/style.hpp"

// Lets GoogleTest show Qt texts as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tramelo::testing {

// Runs the event loop until `done` holds, as a user's session would; false if it never does.
template <class Condition>
bool wait_for(Condition done, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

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

// What the results area shows, top to bottom: the result list's heading or empty sentence and "card:" with
// each card's kind; or, before any result, the texts of the empty state's labels.
inline QStringList result_entries(const gui::MainWindow& window) {
    QStringList out;
    if (window.results_stack->currentWidget() == window.results_view) {
        const gui::ResultModel& model = *window.results_view->result_model();
        for (int i = 0; i < model.rowCount(); ++i) {
            const gui::ResultItem kind = model.item(i).kind;
            if (kind == gui::ResultItem::step || kind == gui::ResultItem::empty) {
                out << model.index(i).data().toString();
            } else if (kind == gui::ResultItem::card_head) {
                out << QStringLiteral("card:") +
                           model.index(i).data(gui::ResultModel::CardKindRole).toString();
            }
        }
        return out;
    }
    for (int i = 0; i < window.results_layout->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(window.results_layout->itemAt(i)->widget())) {
            out << label->text();
        }
    }
    return out;
}

// The lines of every card as the user reads them, card by card: the head first, then each document.
inline std::vector<QStringList> card_lines(const gui::MainWindow& window) {
    std::vector<QStringList> cards;
    const gui::ResultModel& model = *window.results_view->result_model();
    for (int i = 0; i < model.rowCount(); ++i) {
        const gui::ResultItem kind = model.item(i).kind;
        if (kind == gui::ResultItem::card_head) {
            cards.emplace_back();
        }
        if (kind == gui::ResultItem::card_head || kind == gui::ResultItem::card_row) {
            cards.back() << model.index(i).data().toString();
        }
    }
    return cards;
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
