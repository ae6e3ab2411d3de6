// The window smoke test: builds and shows the main window off-screen, so that a packaged build can prove
// its interface starts without anyone looking at it.
#include <cxxabi.h>
#include <unistd.h>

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

#include "entry.hpp"
#include "tramelo/core/errors.hpp"
#include "tramelo/core/safety.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/style.hpp"

namespace tramelo::entry {

namespace {

constexpr const char* REPORT_FILE = "guitest-report.txt";

// Setting this variable to "1" makes the smoke test's window build fail before the window exists. Only the
// smoke test reads it; it lets the failure path be exercised on a build that otherwise works.
constexpr const char* FAIL_VARIABLE = "TRAMELO_GUITEST_FAIL";

std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The text on one line: line breaks become spaces, and the ends lose their white space.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// "{kind}: {message}" for whatever the guarded steps threw.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::Error& e) {
        return std::string(e.kind()) + ": " + one_line(e.what());
    } catch (const std::exception& e) {
        return demangled(typeid(e)) + ": " + one_line(e.what());
    } catch (...) {
        return "unknown exception: (no message)";
    }
}

// Replaces the report file as a whole: the lines go to a temporary file beside it that is then renamed
// over it, so a reader never sees half a report. Failures are ignored; the outcome stays as decided.
void write_report(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    text += '\n';
    std::string temp = std::string(REPORT_FILE) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), REPORT_FILE) != 0) {
        std::remove(temp.c_str());
    }
}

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
    std::vector<std::string> report;
    std::vector<std::string> steps;

    void output(const std::string& line) {
        report.push_back(line);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void fail(const std::string& error) {
        output("GUITEST EXCEPTION: " + error);
        std::string trace = "Trace (most recent step last):\n  tramelo::entry::guitest()";
        for (const std::string& step : steps) {
            trace += "\n  " + step;
        }
        trace += "\n" + error;
        report.push_back(trace);
    }
};

Run* current_run = nullptr;
QtMessageHandler previous_handler = nullptr;

// Qt ends the process on a fatal error (no usable platform plugin, for one) instead of throwing. Such an
// error is a failed guarded step like any other: it is reported and the test ends with status 1.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && current_run != nullptr) {
        current_run->fail("QtFatalError: " + one_line(message.toStdString()));
        write_report(current_run->report);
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
        run.fail(describe(std::current_exception()));
    }
    qInstallMessageHandler(previous_handler);
    current_run = nullptr;
    write_report(run.report);
    return status;
}

}  // namespace tramelo::entry
