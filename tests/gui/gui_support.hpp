#pragma once
// Helpers shared by the interface tests.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/env_guard.hpp"
#include "tramelo/gui/confirm_bar.hpp"
#include "tramelo/gui/dialogs.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/style.hpp"

// Lets GoogleTest show Qt texts as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tramelo::testing {

// The widget of `root` named `name`; a missing one fails the test that asked for it.
template <class Widget>
Widget* named(const QWidget& root, const char* name) {
    auto* found = root.findChild<Widget*>(QString::fromUtf8(name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no widget named ") + name);
    }
    return found;
}

// The window's controls as a user meets them, found by their object names.
struct WindowParts {
    explicit WindowParts(const gui::MainWindow& w)
        : title_label(named<QLabel>(w, "title")),
          folder_label(named<QLabel>(w, "folderLabel")),
          choose_btn(named<QPushButton>(w, "chooseBtn")),
          options_toggle(named<QPushButton>(w, "linkBtn")),
          options_panel(named<QFrame>(w, "optionsPanel")),
          recursive_cb(named<QCheckBox>(w, "recursiveBox")),
          semantic_cb(named<QCheckBox>(w, "semanticBox")),
          download_model_btn(named<QPushButton>(w, "downloadModelBtn")),
          undo_open_btn(named<QPushButton>(w, "undoOpenBtn")),
          analyze_btn(named<QPushButton>(w, "analyzeBtn")),
          cancel_btn(named<QPushButton>(w, "cancelBtn")),
          progress(named<QProgressBar>(w, "progressBar")),
          status(named<QLabel>(w, "status")),
          chips_row(qobject_cast<QHBoxLayout*>(named<QWidget>(w, "chipsRow")->layout())),
          tune_frame(named<QFrame>(w, "tunePanel")),
          threshold_slider(named<QSlider>(w, "thresholdSlider")),
          // The last of the tuner's muted labels, right of the slider.
          threshold_value(named<QFrame>(w, "tunePanel")->findChildren<QLabel*>(QStringLiteral("subtitle")).last()),
          results_stack(named<QStackedWidget>(w, "resultsStack")),
          results_area(qobject_cast<QScrollArea*>(results_stack->widget(0))),
          results_layout(qobject_cast<QVBoxLayout*>(results_area->widget()->layout())),
          results_view(named<gui::ResultView>(w, "resultsView")),
          confirm_frame(named<gui::ConfirmBar>(w, "confirmFrame")),
          confirm_label(named<QLabel>(w, "confirmLabel")),
          ungrouped_cb(named<QCheckBox>(w, "looseBox")),
          move_radio(named<QRadioButton>(w, "moveRadio")),
          copy_radio(named<QRadioButton>(w, "copyRadio")),
          organize_btn(named<QPushButton>(w, "organizeBtn")),
          undo_btn(named<QPushButton>(w, "undoBtn")),
          drop_zone(w.findChild<QPushButton*>(QStringLiteral("dropZone"))) {}

    QLabel* title_label;
    QLabel* folder_label;
    QPushButton* choose_btn;
    QPushButton* options_toggle;
    QFrame* options_panel;
    QCheckBox* recursive_cb;
    QCheckBox* semantic_cb;
    QPushButton* download_model_btn;
    QPushButton* undo_open_btn;
    QPushButton* analyze_btn;
    QPushButton* cancel_btn;
    QProgressBar* progress;
    QLabel* status;
    QHBoxLayout* chips_row;
    QFrame* tune_frame;
    QSlider* threshold_slider;
    QLabel* threshold_value;
    QStackedWidget* results_stack;
    QScrollArea* results_area;
    QVBoxLayout* results_layout;
    gui::ResultView* results_view;
    QFrame* confirm_frame;
    QLabel* confirm_label;
    QCheckBox* ungrouped_cb;
    QRadioButton* move_radio;
    QRadioButton* copy_radio;
    QPushButton* organize_btn;
    QPushButton* undo_btn;
    // Only while the empty state shows; null otherwise.
    QPointer<QPushButton> drop_zone;
};

inline WindowParts ui(const gui::MainWindow& window) {
    return WindowParts(window);
}

// Shows `result` in the window as a finished analysis of the chosen folder.
inline void show_result(gui::MainWindow& window, const core::AnalysisResult& result) {
    window.session().hold(std::make_shared<core::AnalysisResult>(result));
}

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

// A chip's text: a label's, or a button's for a chip that takes the user to its part of the list.
inline QString chip_text(const QWidget* chip) {
    if (const auto* label = qobject_cast<const QLabel*>(chip)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(chip)) {
        return button->text();
    }
    return {};
}

// The texts of the chips row, left to right.
inline QStringList chip_texts(const gui::MainWindow& window) {
    QStringList out;
    QHBoxLayout* row = ui(window).chips_row;
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget* chip = row->itemAt(i)->widget()) {
            out << chip_text(chip);
        }
    }
    return out;
}

// The chip whose text is `text`; null when there is none.
inline QWidget* chip_named(const gui::MainWindow& window, const QString& text) {
    QHBoxLayout* row = ui(window).chips_row;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* chip = row->itemAt(i)->widget();
        if (chip != nullptr && chip_text(chip) == text) {
            return chip;
        }
    }
    return nullptr;
}

// Unfolds every card of the result list, the loose card that starts folded among them.
inline void unfold_all(const gui::MainWindow& window) {
    gui::ResultModel& model = *ui(window).results_view->result_model();
    for (std::size_t card = 0; card < model.card_count(); ++card) {
        model.set_open(card, true);
    }
}

// Step 2's heading, which stands above the result list.
inline QLabel* step_two_label(const gui::MainWindow& window) {
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("stepLabel"))) {
        if (label->text().startsWith(QStringLiteral("PASO 2"))) {
            return label;
        }
    }
    throw std::runtime_error("no heading of step 2");
}

// What the results area shows, top to bottom: the result list's heading above it, its empty sentence or the
// one that says the search matches nothing, and "card:" with each card's kind; or, before any result, the
// texts of the empty state's labels.
inline QStringList result_entries(const gui::MainWindow& window) {
    QStringList out;
    const WindowParts parts = ui(window);
    if (parts.results_stack->currentWidget() == parts.results_view) {
        if (QLabel* heading = step_two_label(window); heading->isVisibleTo(&window)) {
            out << heading->text();
        }
        const gui::ResultModel& model = *parts.results_view->result_model();
        for (int i = 0; i < model.rowCount(); ++i) {
            const gui::ResultItem kind = model.item(i).kind;
            if (kind == gui::ResultItem::empty || kind == gui::ResultItem::no_match) {
                out << model.index(i).data().toString();
            } else if (kind == gui::ResultItem::card_head) {
                out << QStringLiteral("card:") +
                           model.index(i).data(gui::ResultModel::CardKindRole).toString();
            }
        }
        return out;
    }
    for (int i = 0; i < parts.results_layout->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(parts.results_layout->itemAt(i)->widget())) {
            out << label->text();
        }
    }
    return out;
}

// The lines of every card as the user reads them, card by card: the head first, then each document.
inline std::vector<QStringList> card_lines(const gui::MainWindow& window) {
    std::vector<QStringList> cards;
    const gui::ResultModel& model = *ui(window).results_view->result_model();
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
