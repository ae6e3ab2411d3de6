// The window smoke test: builds and shows the main window off-screen, so that a packaged build can prove
// its interface starts without anyone looking at it.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "guitest.hpp"
#include "tramelo/cli/check_report.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/spanish.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo {

using cli::describe_exception;
using cli::one_line;
using cli::ReportLines;
using cli::write_report_file;

namespace {

constexpr const char* REPORT_FILE = "guitest-report.txt";

// Setting this variable to "1" makes the smoke test's window build fail before the window exists. Only the
// smoke test reads it; it lets the failure path be exercised on a build that otherwise works.
constexpr const char* FAIL_VARIABLE = "TRAMELO_GUITEST_FAIL";

std::unique_ptr<gui::MainWindow> build_window() {
    const char* fail = std::getenv(FAIL_VARIABLE);
    if (fail != nullptr && std::string(fail) == "1") {
        throw std::runtime_error(std::string("window build made to fail on request (") + FAIL_VARIABLE +
                                 "=1)");
    }
    return std::make_unique<gui::MainWindow>();
}

// One run of the smoke test: its report lines and the guarded steps reached so far, which the trace of a
// failure lists.
struct Run {
    ReportLines report;
    std::vector<std::string> steps;

    void output(const std::string& line) { report.print(line); }

    void fail(const std::string& error) {
        output("GUITEST EXCEPTION: " + error);
        std::string trace = "Trace (most recent step last):\n  tramelo::entry::guitest()";
        for (const std::string& step : steps) {
            trace += "\n  " + step;
        }
        trace += "\n" + error;
        report.append_silently(trace);
    }
};

Run* current_run = nullptr;
QtMessageHandler previous_handler = nullptr;

// Qt ends the process on a fatal error (no usable platform plugin, for one) instead of throwing. Such an
// error is a failed guarded step like any other: it is reported and the test ends with status 1.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && current_run != nullptr) {
        current_run->fail("QtFatalError: " + one_line(message.toStdString()));
        write_report_file(REPORT_FILE, current_run->report.lines());
        std::_Exit(1);
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace

int guitest(int argc, char** argv) {
    // Before the application exists; a value already there, even an empty one, is the caller's choice.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    Run run;
    int status = 1;
    current_run = &run;
    previous_handler = qInstallMessageHandler(on_qt_message);
    // Declared in this order so the window goes before the application that owns its resources.
    std::unique_ptr<QApplication> app;
    std::unique_ptr<gui::MainWindow> window;
    try {
        run.steps.emplace_back("tramelo::core::enforce_offline()");
        core::enforce_offline();
        run.steps.emplace_back("QApplication::QApplication(argc, argv)");
        app = std::make_unique<QApplication>(argc, argv);
        run.steps.emplace_back("tramelo::gui::speak_spanish(app)");
        gui::speak_spanish(*app);
        run.steps.emplace_back("tramelo::gui::apply_theme(app)");
        gui::apply_theme(app.get());
        run.steps.emplace_back("tramelo::gui::MainWindow::MainWindow()");
        window = build_window();
        run.steps.emplace_back("tramelo::gui::MainWindow::show()");
        window->show();
        run.steps.emplace_back("QCoreApplication::processEvents()");
        QCoreApplication::processEvents();
        run.steps.emplace_back("QWidget::windowTitle()");
        run.output("GUITEST OK: window '" + window->windowTitle().toStdString() + "' built and shown");
        status = 0;
    } catch (...) {
        run.fail(describe_exception(std::current_exception()));
    }
    qInstallMessageHandler(previous_handler);
    current_run = nullptr;
    write_report_file(REPORT_FILE, run.report.lines());
    return status;
}

}  // namespace tramelo
