#include "tramelo/gui/style.hpp"

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QStyleHints>
#include <QVariant>
#include <QtGlobal>
#include <stdexcept>

#include "tramelo/gui/control_style.hpp"
#include "tramelo/gui/owned_once.hpp"
#include "tramelo/gui/tooltips.hpp"

namespace tramelo::gui {

const std::string& Palette::at(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) {
            return v;
        }
    }
    throw std::out_of_range("colour key not in the palette: " + std::string(key));
}

void Palette::set(std::string key, std::string color) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(color);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(color));
}

// Defined in this order in one file, so COLORS is copied from an already built LIGHT.
const Palette LIGHT = {
    {"bg", "#f4f6fa"},
    {"surface", "#ffffff"},
    {"surface_alt", "#eef2f8"},
    {"border", "#dde4ee"},
    {"text", "#1a2437"},
    {"muted", "#5f6c85"},
    {"accent", "#2f6df6"},
    {"accent_hover", "#255ad4"},
    {"accent_soft", "#e8effe"},
    {"success", "#189150"},
    {"success_hover", "#137a43"},
    {"success_soft", "#e5f6ec"},
    {"warn", "#a84d08"},
    {"warn_soft", "#fdf0e0"},
    {"on_accent", "#ffffff"},
    {"accent_on_soft", "#255ad4"},
    {"success_on_soft", "#115c33"},
    {"warn_on_soft", "#8a3d06"},
    {"success_btn", "#0d6b3a"},
    {"success_btn_hover", "#0a5a30"},
    {"focus", "#255ad4"},
    {"control", "#767f92"},
    {"disabled", "#98a2b3"},
    {"danger", "#c42b2b"},
};

const Palette DARK = {
    {"bg", "#131824"},
    {"surface", "#1c2333"},
    {"surface_alt", "#232c40"},
    {"border", "#323d55"},
    {"text", "#e8edf7"},
    {"muted", "#9aa8c2"},
    {"accent", "#6b97ff"},
    {"accent_hover", "#84a8ff"},
    {"accent_soft", "#24304a"},
    {"success", "#3ecf7d"},
    {"success_hover", "#5adb92"},
    {"success_soft", "#1d3529"},
    {"warn", "#f2b06b"},
    {"warn_soft", "#3a2c1c"},
    {"on_accent", "#0d1420"},
    {"accent_on_soft", "#6b97ff"},
    {"success_on_soft", "#3ecf7d"},
    {"warn_on_soft", "#f2b06b"},
    {"success_btn", "#3ecf7d"},
    {"success_btn_hover", "#5adb92"},
    {"focus", "#84a8ff"},
    {"control", "#76839e"},
    {"disabled", "#5a6680"},
    {"danger", "#ff7b72"},
};

Palette COLORS = LIGHT;

namespace {

struct Rule {
    const char* selectors;
    const char* declarations;
};

// Among rules of equal specificity Qt lets the later one win, so the order below is part of the look: the
// QLabel rule must follow the QWidget rule, and the focus rules must close the sheet. Focus rules trade
// padding for border width pixel for pixel, so focused content never shifts.
// A focus rule names the sub-control before the pseudo-state ("::indicator:focus"): the other order makes
// Qt leave the whole check box unpainted.
// Every control stands out from what it sits on by {control}, {accent} or {focus}; disabled ones turn to
// {disabled} and the faint {border}, so they read as out of use. The filled buttons have no focus rule:
// ControlStyle draws their ring outside them.
constexpr Rule RULES[] = {
    {"QWidget", "background: {bg}; color: {text}; font-size: 13px;"},
    {"QLabel", "background: transparent;"},
    {"QLabel#title", "font-size: 27px; font-weight: 800; letter-spacing: -0.5px;"},
    {"QLabel#subtitle, QLabel#status", "color: {muted};"},
    {"QLabel#folderLabel",
     "padding: 11px 14px; border: 1px dashed {border}; border-radius: 9px; color: {muted}; "
     "background: {surface};"},
    {"QPushButton",
     "background: {surface}; color: {text}; border: 1px solid {control}; border-radius: 9px; "
     "padding: 9px 16px; font-weight: 600;"},
    {"QPushButton:hover", "background: {surface_alt};"},
    {"QPushButton:disabled", "color: {disabled}; background: {surface_alt}; border-color: {border};"},
    {"QPushButton#analyzeBtn",
     "background: {accent}; color: {on_accent}; border: none; padding: 12px; font-size: 14px; "
     "font-weight: 700;"},
    {"QPushButton#analyzeBtn:hover", "background: {accent_hover};"},
    {"QPushButton#analyzeBtn:disabled",
     "background: {surface_alt}; color: {disabled}; border: 1px solid {border}; padding: 11px;"},
    {"QPushButton#organizeBtn",
     "background: {success_btn}; color: {on_accent}; border: none; padding: 10px 20px; font-weight: 700;"},
    {"QPushButton#organizeBtn:hover", "background: {success_btn_hover};"},
    {"QPushButton#organizeBtn:disabled",
     "background: {surface_alt}; color: {disabled}; border: 1px solid {border}; padding: 9px 19px;"},
    // Undo is a secondary action beside organising: drawn like cancel, never like the main button.
    {"QPushButton#cancelBtn, QPushButton#undoBtn", "background: transparent; color: {text}; padding: 12px 18px;"},
    // Beside the organise button, undo takes its height.
    {"QPushButton#undoBtn", "padding: 10px 20px;"},
    {"QPushButton#cancelBtn:disabled, QPushButton#undoBtn:disabled", "color: {disabled}; border-color: {border};"},
    {"QCheckBox, QRadioButton",
     "background: transparent; spacing: 7px; border: 2px solid transparent; border-radius: 7px; "
     "padding: 2px 4px;"},
    {"QCheckBox:disabled, QRadioButton:disabled", "color: {disabled};"},
    // A size only: a border or a background here would make the sheet paint the indicator itself, without
    // the tick or the dot that ControlStyle draws.
    {"QCheckBox::indicator, QRadioButton::indicator", "width: 18px; height: 18px;"},
    {"QSlider",
     "background: transparent; border: 2px solid transparent; border-radius: 8px; padding: 1px 5px;"},
    {"QSlider::groove:horizontal", "height: 6px; border-radius: 3px; background: {control};"},
    {"QSlider::sub-page:horizontal", "background: {accent}; border-radius: 3px;"},
    {"QSlider::handle:horizontal",
     "width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; background: {accent}; "
     "border: 2px solid {surface};"},
    {"QSlider::handle:horizontal:hover", "background: {accent_hover};"},
    {"QSlider::groove:horizontal:disabled", "background: {border};"},
    {"QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled", "background: {disabled};"},
    {"QProgressBar",
     "border: 1px solid {control}; border-radius: 5px; background: {surface}; height: 10px; "
     "text-align: center; color: transparent;"},
    {"QProgressBar::chunk", "border-radius: 4px; background: {accent};"},
    {"QScrollArea", "border: 2px solid transparent; border-radius: 8px; background: transparent;"},
    {"QScrollArea > QWidget > QWidget", "background: transparent;"},
    {"QAbstractItemView#resultsView",
     "background: transparent; border: 2px solid transparent; border-radius: 8px;"},
    {"QScrollBar:vertical", "background: transparent; width: 10px; margin: 2px;"},
    {"QScrollBar:horizontal", "background: transparent; height: 10px; margin: 2px;"},
    {"QScrollBar::handle:vertical", "background: {control}; border-radius: 3px; min-height: 30px;"},
    {"QScrollBar::handle:horizontal", "background: {control}; border-radius: 3px; min-width: 30px;"},
    {"QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover", "background: {muted};"},
    {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0;"},
    {"QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", "width: 0;"},
    {"QLabel[chip=\"accent\"], QPushButton[chip=\"accent\"]",
     "background: {accent_soft}; color: {accent_on_soft}; border-radius: 11px; padding: 4px 12px; "
     "font-weight: 700;"},
    {"QLabel[chip=\"warn\"], QPushButton[chip=\"warn\"]",
     "background: {warn_soft}; color: {warn_on_soft}; border-radius: 11px; padding: 4px 12px; "
     "font-weight: 700;"},
    {"QLabel[chip=\"muted\"], QPushButton[chip=\"muted\"]",
     "background: {surface_alt}; color: {muted}; border-radius: 11px; padding: 4px 12px; font-weight: 600;"},
    {"QLabel[chip=\"success\"], QPushButton[chip=\"success\"]",
     "background: {success_soft}; color: {success_on_soft}; border-radius: 11px; padding: 4px 12px; "
     "font-weight: 700;"},
    // A chip that takes the user to its part of the list: as the others, its padding shared with an edge that
    // shows under the pointer and, in the focus rules, under the keyboard.
    {"QPushButton[chip]", "border: 2px solid transparent; padding: 2px 10px;"},
    {"QPushButton[chip]:hover", "border: 2px solid {control};"},
    // The search and the order share one low row above the list, which keeps the height for the groups.
    {"QComboBox",
     "background: {surface}; color: {text}; border: 1px solid {control}; border-radius: 8px; "
     "padding: 3px 9px;"},
    {"QComboBox::drop-down", "border: none; width: 20px;"},
    {"QComboBox QAbstractItemView",
     "background: {surface}; color: {text}; selection-background-color: {accent_soft}; "
     "selection-color: {accent_on_soft};"},
    {"QPushButton#dropZone",
     "background: {surface}; border: 2px dashed {control}; border-radius: 16px; padding: 40px 24px; "
     "color: {muted}; font-size: 15px; font-weight: 600; min-height: 150px;"},
    {"QPushButton#dropZone:hover", "border: 2px dashed {accent}; background: {accent_soft}; color: {text};"},
    {"QPushButton#dropZone[dragActive=\"true\"]",
     "border: 2px solid {accent}; background: {accent_soft}; color: {text};"},
    {"QPushButton#linkBtn, QPushButton#undoOpenBtn, QPushButton#marksBtn, QPushButton#downloadModelBtn, QPushButton#reanalyseBtn, "
     "QPushButton#openFolderBtn, QPushButton#openReportBtn",
     "background: transparent; border: none; color: {accent_on_soft}; font-weight: 600; padding: 4px 2px; "
     "text-align: left;"},
    {"QPushButton#linkBtn:hover, QPushButton#undoOpenBtn:hover, QPushButton#marksBtn:hover, QPushButton#downloadModelBtn:hover, "
     "QPushButton#reanalyseBtn:hover, QPushButton#openFolderBtn:hover, QPushButton#openReportBtn:hover",
     "background: transparent; color: {accent_hover}; text-decoration: underline;"},
    {"QLabel#stepLabel", "color: {muted}; font-size: 11px; font-weight: 800; letter-spacing: 1px;"},
    {"QFrame#tunePanel", "background: {surface_alt}; border: 1px solid {border}; border-radius: 12px;"},
    {"QFrame#tunePanel QLabel", "background: transparent;"},
    {"QFrame#optionsPanel", "background: {surface_alt}; border: 1px solid {border}; border-radius: 10px;"},
    {"QFrame#optionsPanel QLabel", "background: transparent; color: {muted};"},
    {"QFrame#optionsPanel QLabel#modelNote", "color: {warn};"},
    {"QFrame[card=\"group\"]", "background: {surface}; border: 1px solid {border}; border-radius: 12px;"},
    {"QFrame[card=\"loose\"]",
     "background: {surface_alt}; border: 1px dashed {border}; border-radius: 12px;"},
    {"QFrame#confirmFrame", "background: {success_soft}; border: 1px solid {success}; border-radius: 10px;"},
    {"QFrame#confirmFrame QLabel", "color: {text};"},
    {"QLineEdit",
     "background: {surface}; color: {text}; border: 1px solid {control}; border-radius: 8px; "
     "padding: 6px 9px; selection-background-color: {accent}; selection-color: {on_accent};"},
    {"QLineEdit#searchBox", "padding: 3px 9px;"},
    {"QMessageBox", "background: {surface};"},
    {"QToolTip", "background: {surface}; color: {text}; border: 1px solid {control}; padding: 5px;"},
    {"QPushButton:focus", "border: 2px solid {focus}; padding: 8px 15px;"},
    {"QPushButton#cancelBtn:focus", "padding: 11px 17px;"},
    {"QPushButton#undoBtn:focus", "padding: 9px 19px;"},
    {"QPushButton#dropZone:focus", "border: 2px solid {focus}; background: {accent_soft}; color: {text};"},
    {"QPushButton#linkBtn:focus, QPushButton#undoOpenBtn:focus, QPushButton#marksBtn:focus, QPushButton#downloadModelBtn:focus, "
     "QPushButton#reanalyseBtn:focus, QPushButton#openFolderBtn:focus, QPushButton#openReportBtn:focus",
     "border: 2px solid {focus}; border-radius: 7px; padding: 2px 0px; text-decoration: underline;"},
    {"QCheckBox:focus, QRadioButton:focus", "border: 2px solid {focus};"},
    {"QSlider:focus", "border: 2px solid {focus};"},
    {"QLineEdit:focus", "border: 2px solid {focus}; padding: 5px 8px;"},
    {"QLineEdit#searchBox:focus", "padding: 2px 8px;"},
    {"QComboBox:focus", "border: 2px solid {focus}; padding: 2px 8px;"},
    {"QPushButton[chip]:focus", "border: 2px solid {focus}; padding: 2px 10px;"},
    {"QScrollArea:focus", "border: 2px solid {focus}; border-radius: 8px;"},
    {"QAbstractItemView#resultsView:focus", "border: 2px solid {focus};"},
};
static_assert(std::size(RULES) == 80);

// Replaces every "{key}" of `text` with the palette's colour of that key.
QString fill(const char* text, const Palette& palette) {
    QString out;
    const std::string_view src(text);
    std::size_t pos = 0;
    while (pos < src.size()) {
        const std::size_t open = src.find('{', pos);
        if (open == std::string_view::npos) {
            out += QString::fromUtf8(src.data() + pos, static_cast<qsizetype>(src.size() - pos));
            break;
        }
        const std::size_t close = src.find('}', open);
        out += QString::fromUtf8(src.data() + pos, static_cast<qsizetype>(open - pos));
        out += palette.q(src.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return out;
}

}  // namespace

namespace detail {

ColorScheme forced_scheme() {
    QString wanted = qEnvironmentVariable("TRAMELO_THEME");
    if (wanted.isEmpty()) {
        wanted = qEnvironmentVariable("QUENZO_THEME");
    }
    wanted = wanted.trimmed().toLower();
    if (wanted == QLatin1String("light")) {
        return ColorScheme::light;
    }
    if (wanted == QLatin1String("dark")) {
        return ColorScheme::dark;
    }
    return ColorScheme::no_preference;
}

ColorScheme system_scheme(QApplication* app) {
    try {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        const QStyleHints* hints = app != nullptr ? app->styleHints() : nullptr;
        if (hints != nullptr) {
            switch (hints->colorScheme()) {
                case Qt::ColorScheme::Dark:
                    return ColorScheme::dark;
                case Qt::ColorScheme::Light:
                    return ColorScheme::light;
                default:
                    break;
            }
        }
#else
        // This Qt cannot report the system's scheme: the desktop's settings portal tells it instead.
        (void)app;
        if (PortalColorScheme* portal = portal_color_scheme()) {
            return portal->scheme();
        }
#endif
    } catch (...) {
        // A scheme that cannot be read is no preference.
    }
    return ColorScheme::no_preference;
}

const Palette& palette_for(ColorScheme forced, ColorScheme system) {
    const ColorScheme chosen = forced != ColorScheme::no_preference ? forced : system;
    return chosen == ColorScheme::dark ? DARK : LIGHT;
}

const Palette& pick_palette(QApplication* app) {
    const ColorScheme forced = forced_scheme();
    return palette_for(forced, forced == ColorScheme::no_preference ? system_scheme(app) : forced);
}

QString qss(const Palette& palette) {
    QString sheet;
    for (const Rule& rule : RULES) {
        sheet += fill(rule.selectors, palette);
        sheet += QLatin1String(" { ");
        sheet += fill(rule.declarations, palette);
        sheet += QLatin1String(" }\n");
    }
    return sheet;
}

void watch_color_scheme(QApplication* app) {
    if (app == nullptr) {
        return;
    }
    try {
        if (app->property(COLOR_SCHEME_WATCHED_PROPERTY).toBool()) {
            return;
        }
        // The application is the connection's context, so the watch ends with it; the guard covers a
        // signal delivered while the application is being torn down. The watch refreshes whatever the new
        // scheme is: refresh_theme asks again, and the environment still comes first.
        const QPointer<QApplication> target(app);
        const auto refresh = [target] {
            if (target) {
                refresh_theme(target.data());
            }
        };
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        QStyleHints* hints = app->styleHints();
        if (hints == nullptr) {
            return;
        }
        const auto connection = QObject::connect(hints, &QStyleHints::colorSchemeChanged, app,
                                                 [refresh](Qt::ColorScheme) { refresh(); });
#else
        PortalColorScheme* portal = portal_color_scheme();
        if (portal == nullptr) {
            return;
        }
        const auto connection = QObject::connect(portal, &PortalColorScheme::changed, app, refresh);
#endif
        if (connection) {
            app->setProperty(COLOR_SCHEME_WATCHED_PROPERTY, true);
        }
    } catch (...) {
        // A watch that cannot be installed is simply absent; the theme stays as chosen.
    }
}

}  // namespace detail

void refresh_theme(QApplication* app) {
    if (app == nullptr) {
        app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr) {
            return;
        }
    }
    const Palette& chosen = detail::pick_palette(app);
    COLORS.clear();
    for (const auto& [key, color] : chosen) {
        COLORS.set(key, color);
    }
    app->setStyleSheet(detail::qss(chosen));
    if (ThemeNotifier* notifier = theme_notifier()) {
        emit notifier->themeChanged();
    }
}

ThemeNotifier* theme_notifier() {
    QCoreApplication* app = QCoreApplication::instance();
    // A child of the application, so it lives exactly as long as the windows that listen to it.
    return app != nullptr ? owned_once<ThemeNotifier>(app) : nullptr;
}

void apply_theme(QApplication* app) {
    if (app == nullptr) {
        app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr) {
            return;
        }
    }
    install_control_style(app);
    refresh_theme(app);
    detail::watch_color_scheme(app);
    wrap_tooltips(app);
}

}  // namespace tramelo::gui
