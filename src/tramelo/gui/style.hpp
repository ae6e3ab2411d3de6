#pragma once
// The application's look: two fixed palettes, the live palette that rich text reads, and the one style
// sheet built from it.
#include <QObject>
#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tramelo/gui/color_scheme.hpp"

class QApplication;

namespace tramelo::gui {

// An ordered mapping from colour key to "#rrggbb". Small enough that a linear search is the fastest lookup.
class Palette {
public:
    using Entry = std::pair<std::string, std::string>;

    Palette() = default;
    Palette(std::initializer_list<Entry> entries) : entries_(entries) {}

    // The colour of `key`; throws std::out_of_range for a key the palette lacks.
    const std::string& at(std::string_view key) const;
    // The same colour as a QString, for rich text and style sheets.
    QString q(std::string_view key) const { return QString::fromStdString(at(key)); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    void clear() { entries_.clear(); }
    // Appends `key`, or replaces its colour when the key is already there.
    void set(std::string key, std::string color);

    bool operator==(const Palette&) const = default;

private:
    std::vector<Entry> entries_;
};

extern const Palette LIGHT;
extern const Palette DARK;
// The live palette. Always the same object: a refresh empties it and fills it again, so a reference taken
// once keeps reading the current colours.
extern Palette COLORS;

// Name of the application property that marks an installed colour-scheme watch.
inline constexpr const char* COLOR_SCHEME_WATCHED_PROPERTY = "_trameloColorSchemeWatched";

// Tells whoever shows colours that the theme has just been refreshed, by a change of the system's colour
// scheme or by a direct call: the one colour-scheme watch is the application's, and windows listen here.
class ThemeNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void themeChanged();
};

// The application's notifier, created on first use; null before there is an application.
ThemeNotifier* theme_notifier();

// Chooses the palette, refills COLORS, sets the application's style sheet again and tells theme_notifier().
// Without an application it uses the running one; when there is none it does nothing at all.
void refresh_theme(QApplication* app = nullptr);
// Gives `app` its whole look: the control style under the sheet (ticks, dots, the ring outside filled
// buttons), the theme, which follows the system's colour scheme from now on, and wrapped tooltips. Each
// part is installed at most once, however often this is called.
void apply_theme(QApplication* app);

namespace detail {
// The scheme TRAMELO_THEME forces, else QUENZO_THEME: the first of the two that is set and not empty
// decides, "light" or "dark" in any case with spaces around; any other value forces nothing.
ColorScheme forced_scheme();
// The system's scheme: Qt's own report from Qt 6.5 on, the desktop's settings portal before; no preference
// when it cannot tell.
ColorScheme system_scheme(QApplication* app);
// A forced scheme wins over the system's, and light is the default.
const Palette& palette_for(ColorScheme forced, ColorScheme system);
// LIGHT or DARK for `app` now; the system is not asked when the environment forces a scheme.
const Palette& pick_palette(QApplication* app);
// The application's whole style sheet for `palette`.
QString qss(const Palette& palette);
// Refreshes the theme of `app` on each change of the system's colour scheme; installs at most once.
void watch_color_scheme(QApplication* app);
}  // namespace detail

}  // namespace tramelo::gui
