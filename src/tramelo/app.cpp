#include "tramelo/app.hpp"

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tramelo/core/records/safety.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/qt_paths.hpp"
#include "tramelo/gui/spanish.hpp"
#include "tramelo/gui/style.hpp"
#include "tramelo/resources.hpp"
#include "tramelo/version.hpp"

namespace tramelo::app {

namespace {

// Application icons to try, best first: the platform's own format, then the PNG every toolkit reads.
std::vector<std::string> icon_candidates() {
#if defined(_WIN32)
    return {"assets/brand/Tramelo.ico", "assets/brand/png/tramelo-appicon-1024.png"};
#elif defined(__APPLE__)
    return {"assets/brand/Tramelo.icns", "assets/brand/png/tramelo-appicon-1024.png"};
#else
    return {"assets/brand/png/tramelo-appicon-1024.png"};
#endif
}

std::vector<std::string> split_at_slash(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

void set_application_icon(QApplication& app) {
    for (const std::string& candidate : icon_candidates()) {
        const std::filesystem::path path = resource_path(split_at_slash(candidate));
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            app.setWindowIcon(QIcon(gui::to_qstring(path)));
            return;
        }
    }
    // No icon file: the window keeps the toolkit's default icon.
}

// Whether the window has somewhere to show: a display of either kind, or a platform the user chose (by
// the toolkit's variable or its -platform option).
bool display_available(int argc, char** argv) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return false;
}

constexpr const char* NO_DISPLAY_MESSAGE =
    "tramelo: no hay pantalla donde abrir la ventana. Sin pantalla, Tramelo trabaja desde la línea de "
    "órdenes:\n"
    "  tramelo --analyze CARPETA                muestra los grupos de documentos parecidos\n"
    "  tramelo --organize CARPETA --copy        los ordena en carpetas (o --move)\n"
    "«tramelo --help» muestra todas las órdenes.\n";
// As for a command line that cannot be carried out as written.
constexpr int NO_DISPLAY_STATUS = 2;

}  // namespace

int main(int argc, char** argv) {
    // Without a display the toolkit would abort with its own English message; say what to do instead.
    if (!display_available(argc, argv)) {
        std::fputs(NO_DISPLAY_MESSAGE, stderr);
        return NO_DISPLAY_STATUS;
    }
    // Before the toolkit or anything that might load a model runtime exists.
    core::enforce_offline();
    QApplication app(argc, argv);
    // The installed desktop entry: Wayland desktops show its name and icon for the window only when told.
    QApplication::setDesktopFileName(QString::fromUtf8(APP_ID));
    gui::speak_spanish(app);
    gui::apply_theme(&app);
    set_application_icon(app);
    gui::MainWindow window;
    window.show();
    // "tramelo FOLDER", as file managers and the desktop entry start it: that folder, analysed at once. The
    // toolkit has already taken its own options out of the arguments.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-')) {
            window.open_folder(arguments[i]);
            break;
        }
    }
    return QApplication::exec();
}

}  // namespace tramelo::app
