/*
 * Tests the application's theming. There are two fixed palettes sharing one ordered set of keys,
 * and the choice between them comes from the TRAMELO_THEME and QUENZO_THEME variables and the
 * system colour scheme. The global COLORS palette keeps its identity while refresh_theme replaces
 * its contents, and a style sheet is generated from any palette. Rendering tests grab real widgets
 * and read pixel colours to check indicators, disabled looks and the focus ring that ControlStyle
 * and FocusRing draw outside filled buttons. Contrast tests apply WCAG ratios to colour pairs in
 * both palettes, and the fixture forces the light theme before and after each test.
 */
#include "tramelo/gui/style.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QDBusVariant>
#include <QFocusFrame>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "tramelo/gui/control_style.hpp"

namespace tramelo::gui {
namespace {

using testing::app;

// The expected keys in their expected order, for both palettes.
// SheetReadsEveryKeyButTheRichTextAndIconOnes also uses each key's position plus one as that key's
// marker colour.
const std::vector<std::string> KEYS = {
    "bg",
    "surface",
    "surface_alt",
    "border",
    "text",
    "muted",
    "accent",
    "accent_hover",
    "accent_soft",
    "success",
    "success_hover",
    "success_soft",
    "warn",
    "warn_soft",
    "on_accent",
    "accent_on_soft",
    "success_on_soft",
    "warn_on_soft",
    "success_btn",
    "success_btn_hover",
    "focus",
    "control",
    "disabled",
    "danger",
};

// Every test starts and ends with the light theme forced, whatever the machine's own scheme.
class StyleTest : public ::testing::Test {
protected:
    // QUENZO_THEME is unset so that TRAMELO_THEME alone decides, and refresh_theme makes the light
    // palette and its sheet current before the test body runs.
    void SetUp() override {
        env.set("TRAMELO_THEME", "light");
        env.set("QUENZO_THEME", std::nullopt);
        refresh_theme(app());
    }
    // Restores light rather than the machine's setting, so tests that switch to dark never leak
    // into the next one.
    void TearDown() override {
        env.set("TRAMELO_THEME", "light");
        refresh_theme(app());
    }
    testing::EnvGuard env;
};

// A sheet split back into its rules: selectors and declarations, in order.
struct ParsedRule {
    QString selectors;
    QString declarations;
};

// Splits at every closing brace, so it handles only flat sheets. For example "QWidget { color:
// #111111; } QLabel {}" gives ("QWidget", "color: #111111;") and ("QLabel", ""). A chunk with no
// opening brace becomes selectors only, because left(-1) returns the whole chunk. An unfilled
// placeholder in braces shows up as a stray '{' in the declarations, which is what
// SheetHasItsRulesWithFocusRulesLast looks for.
std::vector<ParsedRule> parse(const QString& sheet) {
    std::vector<ParsedRule> rules;
    for (const QString& chunk : sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts)) {
        // Skips the whitespace that follows the last closing brace.
        if (chunk.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype open = chunk.indexOf(QLatin1Char('{'));
        rules.push_back({chunk.left(open).trimmed(), open < 0 ? QString() : chunk.mid(open + 1).trimmed()});
    }
    return rules;
}

TEST_F(StyleTest, PalettesShareTheirKeysInOrderAsLowerCaseHex) {
    // Lower-case only and exactly six digits, so "#FFFFFF" or a three-digit shorthand would fail.
    const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
    for (const Palette* palette : {&LIGHT, &DARK}) {
        std::vector<std::string> keys;
        // Iteration follows the palette's own order, which must match KEYS exactly, not just
        // contain the same keys.
        for (const auto& [key, color] : *palette) {
            keys.push_back(key);
            EXPECT_TRUE(hex.match(QString::fromStdString(color)).hasMatch()) << key << " = " << color;
        }
        EXPECT_EQ(keys, KEYS);
    }
    EXPECT_EQ(LIGHT.at("accent"), "#2f6df6");
    EXPECT_EQ(DARK.at("bg"), "#131824");
    // An unknown key throws rather than yielding an empty colour.
    EXPECT_THROW((void)LIGHT.at("nope"), std::out_of_range);
}

TEST_F(StyleTest, TheEnvironmentComesBeforeTheSystemAndLightLast) {
    constexpr ColorScheme none = ColorScheme::no_preference;
    constexpr ColorScheme dark = ColorScheme::dark;
    constexpr ColorScheme light = ColorScheme::light;
    struct Case {
        std::optional<std::string> tramelo;
        std::optional<std::string> quenzo;
        ColorScheme system;
        const Palette* expected;
    };
    // Read row by row: a TRAMELO_THEME of light or dark wins regardless of case and surrounding
    // whitespace. An empty TRAMELO_THEME defers to QUENZO_THEME. An unrecognised value such as
    // "blue" skips QUENZO_THEME entirely and falls to the system, so {"blue", "dark", none} gives
    // light. With nothing forced, the system decides, and no preference means light.
    const Case cases[] = {
        {" Dark ", std::nullopt, light, &DARK},
        {"", "light", dark, &LIGHT},
        {"", "dark", none, &DARK},
        {std::nullopt, "\tDARK\n", light, &DARK},
        {"LIGHT", "dark", dark, &LIGHT},
        {"blue", "dark", none, &LIGHT},
        {"blue", "dark", dark, &DARK},
        {std::nullopt, std::nullopt, dark, &DARK},
        {std::nullopt, std::nullopt, light, &LIGHT},
        {std::nullopt, std::nullopt, none, &LIGHT},
        {"", "", dark, &DARK},
        {"", "", none, &LIGHT},
    };
    for (const Case& c : cases) {
        env.set("TRAMELO_THEME", c.tramelo);
        env.set("QUENZO_THEME", c.quenzo);
        SCOPED_TRACE("TRAMELO_THEME=" + c.tramelo.value_or("<unset>") + " QUENZO_THEME=" +
                     c.quenzo.value_or("<unset>") + " system=" + std::to_string(static_cast<int>(c.system)));
        // forced_scheme reads the environment as set just above, and palette_for combines it with
        // the system scheme of the case; the comparison is by address, so a copy of DARK would not
        // pass.
        EXPECT_EQ(&detail::palette_for(detail::forced_scheme(), c.system), c.expected);
    }
}

TEST_F(StyleTest, HeldColorsFollowARefreshAndFixedPalettesStay) {
    // A reference taken before the switch, to show that COLORS stays the same object while its
    // contents change.
    const Palette& held = COLORS;
    // Copies of the fixed palettes, to show that refreshing never writes into LIGHT or DARK
    // themselves.
    const Palette light_before = LIGHT;
    const Palette dark_before = DARK;
    ASSERT_EQ(held, LIGHT);

    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(&held, &COLORS);
    EXPECT_EQ(held, DARK) << "a reference taken before the switch reads the new colours";
    EXPECT_EQ(held.at("accent"), "#6b97ff");
    // The application's sheet is replaced together with the colours, and it equals the sheet
    // generated from the chosen palette.
    EXPECT_EQ(app()->styleSheet(), detail::qss(DARK));
    EXPECT_EQ(LIGHT, light_before);
    EXPECT_EQ(DARK, dark_before);

    // Without an argument the running application is used.
    env.set("TRAMELO_THEME", "light");
    refresh_theme();
    EXPECT_EQ(held, LIGHT);
    EXPECT_EQ(app()->styleSheet(), detail::qss(LIGHT));
}

TEST_F(StyleTest, RefreshingTwiceEqualsRefreshingOnce) {
    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    // A copy, not a reference, so the second refresh is compared against the values from the
    // first.
    const Palette once = COLORS;
    const QString sheet_once = app()->styleSheet();
    refresh_theme(app());
    EXPECT_EQ(COLORS, once);
    EXPECT_EQ(app()->styleSheet(), sheet_once);
}

TEST_F(StyleTest, ApplyingTwiceLeavesAtMostOneWatch) {
    env.set("TRAMELO_THEME", "dark");
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Clears the marker that apply_theme sets once its scheme watch is connected, so the first
    // call below connects afresh and the second finds the marker and adds nothing.
    app()->setProperty(COLOR_SCHEME_WATCHED_PROPERTY, QVariant());
    // Reads the protected receiver count of the style hints' change signal.
    struct Peek : QStyleHints {
        // Peek adds no data, only a way to call the protected receivers() on the style hints
        // object.
        int count() const { return receivers(SIGNAL(colorSchemeChanged(Qt::ColorScheme))); }
    };
    const int before = static_cast<const Peek*>(QGuiApplication::styleHints())->count();
    apply_theme(app());
    apply_theme(app());
    // Two calls, one new receiver.
    EXPECT_EQ(static_cast<const Peek*>(QGuiApplication::styleHints())->count(), before + 1);
    EXPECT_TRUE(app()->property(COLOR_SCHEME_WATCHED_PROPERTY).toBool());
    // The watch refreshes the theme whatever scheme the signal reports.
    env.set("TRAMELO_THEME", "light");
    // The signal reports dark while the environment forces light; ending on light shows the watch
    // re-reads the environment instead of using the reported scheme.
    emit QGuiApplication::styleHints()->colorSchemeChanged(Qt::ColorScheme::Dark);
    EXPECT_EQ(COLORS, LIGHT);
#else
    // Reads the protected receiver count of the portal reader's change signal.
    struct Peek : PortalColorScheme {
        int count() const { return receivers(SIGNAL(changed())); }
    };
    const auto* portal = static_cast<const Peek*>(portal_color_scheme());
    apply_theme(app());
    apply_theme(app());
    // Exactly one receiver across both calls, which is also why no count is taken beforehand.
    EXPECT_EQ(portal->count(), 1) << "the application's watch is the reader's only listener";
    EXPECT_TRUE(app()->property(COLOR_SCHEME_WATCHED_PROPERTY).toBool());
    EXPECT_EQ(COLORS, DARK);
    EXPECT_EQ(app()->styleSheet(), detail::qss(DARK));
#endif
}

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
TEST_F(StyleTest, TheDesktopsChangesRedrawTheWindowsUnlessTheEnvironmentForcesATheme) {
    PortalColorScheme* portal = portal_color_scheme();
    // Feeds the reader a desktop setting change as if it came from the desktop portal. In the
    // steps below, 1 leads to dark, 2 to light, and 0 to neither.
    const auto desktop_prefers = [portal](unsigned value) {
        portal->on_setting_changed(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("color-scheme"), QDBusVariant(value));
    };
    // Starts from no desktop preference and nothing forced, so the palette begins light.
    desktop_prefers(0);
    env.set("TRAMELO_THEME", std::nullopt);
    apply_theme(app());
    ASSERT_EQ(COLORS, LIGHT);
    int redraws = 0;
    const QMetaObject::Connection counting =
        QObject::connect(theme_notifier(), &ThemeNotifier::themeChanged, [&redraws] { ++redraws; });

    struct Step {
        const char* forced;
        unsigned desktop;
        const Palette* expected;
        int redraws;
    };
    // A desktop change counts as a redraw even when the environment forces the theme, as the
    // forced steps show. The last step repeats the previous desktop value, so nothing refreshes
    // and the colours stay dark even though nothing forces dark now.
    const Step steps[] = {
        {nullptr, 1, &DARK, 1}, {nullptr, 2, &LIGHT, 2}, {"light", 1, &LIGHT, 3},
        {"dark", 0, &DARK, 4},  {nullptr, 0, &DARK, 4},  // no change on the desktop: nothing to redraw
    };
    for (const Step& step : steps) {
        env.set("TRAMELO_THEME",
                step.forced != nullptr ? std::optional<std::string>(step.forced) : std::nullopt);
        desktop_prefers(step.desktop);
        SCOPED_TRACE(std::string("forced ") + (step.forced != nullptr ? step.forced : "nothing") +
                     ", desktop " + std::to_string(step.desktop));
        EXPECT_EQ(COLORS, *step.expected);
        EXPECT_EQ(app()->styleSheet(), detail::qss(*step.expected));
        EXPECT_EQ(redraws, step.redraws);
    }
    // Disconnects the counter and returns the shared reader to no preference, so later tests start
    // from a neutral desktop.
    QObject::disconnect(counting);
    desktop_prefers(0);
}
#endif

TEST_F(StyleTest, SheetHasItsRulesWithFocusRulesLast) {
    const std::vector<ParsedRule> rules = parse(detail::qss(LIGHT));
    // The sheet has exactly 80 rules, so adding or removing one means updating this count and the
    // focus boundary below.
    ASSERT_EQ(rules.size(), 80u);
    EXPECT_EQ(rules[0].selectors, QStringLiteral("QWidget"));
    EXPECT_EQ(rules[1].selectors, QStringLiteral("QLabel")) << "the label rule must follow the widget rule";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool focus = rules[i].selectors.contains(QStringLiteral(":focus"));
        // Rules from index 67 on, the last 13, are the focus rules, and every rule before them is
        // free of :focus.
        EXPECT_EQ(focus, i >= 67) << "rule " << i + 1 << ": " << rules[i].selectors.toStdString();
        // A '{' left in the declarations means a colour placeholder that qss did not fill.
        EXPECT_FALSE(rules[i].declarations.contains(QLatin1Char('{'))) << "unfilled colour in rule " << i + 1;
        EXPECT_FALSE(rules[i].selectors.contains(QStringLiteral(":focus::"))) << "rule " << i + 1;
    }
}

TEST_F(StyleTest, SheetReadsEveryKeyButTheRichTextAndIconOnes) {
    // A palette whose colours are all different shows exactly which keys the sheet reads.
    Palette marker;
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        // Zero-padded decimal numbers give distinct colours that match the hex form: key 0 becomes
        // "#000001" and key 23 becomes "#000024".
        marker.set(KEYS[i], QStringLiteral("#%1").arg(i + 1, 6, 10, QLatin1Char('0')).toStdString());
    }
    const QString sheet = detail::qss(marker);
    for (const auto& [key, color] : marker) {
        // Only these two keys must be absent from the sheet; every other marker colour must appear
        // in it.
        const bool unread = key == "success_hover" || key == "danger";
        EXPECT_EQ(sheet.contains(QString::fromStdString(color)), !unread) << key;
    }
}

TEST_F(StyleTest, QtParsesBothSheets) {
    // Static because qInstallMessageHandler takes a plain function pointer, so the handler lambda
    // cannot capture.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
    for (const char* theme : {"light", "dark"}) {
        env.set("TRAMELO_THEME", theme);
        refresh_theme(app());
        // Qt parses the application's sheet when a widget is polished.
        QWidget probe;
        // Polishing one widget per theme is what makes Qt parse the sheet and emit any parse
        // warnings.
        probe.ensurePolished();
    }
    // The previous handler is restored before asserting, so a failure cannot leave this handler
    // installed for other tests.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("parse")).isEmpty()) << warnings.join('\n').toStdString();
}

// WCAG's relative luminance of an sRGB colour.
double luminance(const QColor& color) {
    // Converts an 8-bit sRGB channel to linear light, with a straight-line segment below 0.04045
    // and a power curve above it.
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // White gives 1.0 and black 0.0.
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
}

double contrast(const Palette& palette, const char* a, const char* b) {
    const double la = luminance(QColor(palette.q(a)));
    const double lb = luminance(QColor(palette.q(b)));
    // The ratio is symmetric, taking the lighter colour on top. For example, white on black gives
    // (1 + 0.05) / (0 + 0.05) = 21, and identical colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(StyleTest, ControlsStandOutFromWhatTheySitOnInBothThemes) {
    // Non-text contrast: every control, its focus ring and the message icons at 3:1 at least against the
    // colour they sit on. Disabled controls are exempt.
    struct Pair {
        const char* control;
        const char* ground;
        const char* what;
    };
    const Pair pairs[] = {
        {"control", "surface_alt", "slider groove on the tune panel"},
        {"accent", "surface_alt", "slider handle and filled groove on the tune panel"},
        {"control", "bg", "scroll-bar thumb on the results"},
        {"control", "surface_alt", "unchecked box and radio on the options panel"},
        {"control", "success_soft", "unchecked box and radio on the confirmation bar"},
        {"accent", "surface_alt", "checked box and radio on the options panel"},
        {"accent", "success_soft", "checked box and radio on the confirmation bar"},
        {"on_accent", "accent", "tick and dot in a checked box and radio"},
        {"control", "bg", "progress bar track on the window"},
        {"accent", "surface", "progress bar fill in its track"},
        {"control", "surface", "button border on a card and in a message box"},
        {"control", "bg", "button border on the window"},
        {"accent", "bg", "analyse button on the window"},
        {"success_btn", "success_soft", "organise button on the confirmation bar"},
        {"control", "surface", "drop zone border on its fill"},
        {"focus", "bg", "focus ring on the window"},
        {"focus", "surface", "focus ring on a card and inside a button"},
        {"focus", "surface_alt", "focus ring on the options and tune panels"},
        {"focus", "success_soft", "focus ring on the confirmation bar"},
        {"focus", "accent_soft", "focus ring inside the drop zone"},
        {"accent", "surface", "question and information icons in a message box"},
        {"warn", "surface", "warning icon in a message box"},
        {"danger", "surface", "error icon in a message box"},
        {"on_accent", "warn", "warning icon's mark"},
        {"on_accent", "danger", "error icon's mark"},
    };
    for (const Palette* palette : {&LIGHT, &DARK}) {
        for (const Pair& pair : pairs) {
            // Every pair is checked in both palettes, and the message names the palette, the place
            // on screen and the two keys.
            EXPECT_GE(contrast(*palette, pair.control, pair.ground), 3.0)
                << (palette == &LIGHT ? "light: " : "dark: ") << pair.what << " (" << pair.control << " on "
                << pair.ground << ")";
        }
    }
}

// Text contrast: every coloured text at 4.5:1 at least on what it is written on, in both themes.
TEST_F(StyleTest, ColouredTextsReadOnWhatTheySitOnInBothThemes) {
    struct Pair {
        const char* text;
        const char* ground;
        const char* what;
    };
    const Pair pairs[] = {
        {"warn", "surface", "why a document could not be read, on a card"},
        {"warn", "surface_alt", "why a document could not be read, on the loose card; the model's note"},
        {"muted", "surface_alt", "muted text on the options and tune panels"},
        {"muted", "bg", "status line on the window"},
        {"accent", "surface", "a row's similarity on a card"},
        {"accent_on_soft", "surface_alt", "link buttons on the options panel"},
        {"warn_on_soft", "warn_soft", "a warning chip"},
        {"accent_on_soft", "accent_soft", "an accent chip"},
        {"success_on_soft", "success_soft", "the padlock chip"},
        {"text", "success_soft", "the confirmation bar's sentence"},
    };
    for (const Palette* palette : {&LIGHT, &DARK}) {
        for (const Pair& pair : pairs) {
            // The text threshold of 4.5:1 is stricter than the 3:1 required of controls.
            EXPECT_GE(contrast(*palette, pair.text, pair.ground), 4.5)
                << (palette == &LIGHT ? "light: " : "dark: ") << pair.what << " (" << pair.text << " on "
                << pair.ground << ")";
        }
    }
}

// The number of pixels of `image` that are exactly `color`.
int count(const QImage& image, const QString& color) {
    const QColor wanted(color);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An exact colour match, so blended pixels at antialiased edges never count; that is
            // why the thresholds that use this are minimums.
            n += image.pixelColor(x, y).rgb() == wanted.rgb() ? 1 : 0;
        }
    }
    return n;
}

// Where a check box or radio button paints its indicator.
QRect indicator_rect(QWidget& button) {
    QStyleOptionButton option;
    // initFrom copies the button's state and geometry into the option so the style computes the
    // rectangle for this very widget.
    option.initFrom(&button);
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    return button.style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, &button);
}

// The indicator of a check box or radio button as it is painted.
QImage indicator(QAbstractButton& button) {
    // Polishing first applies the sheet's sizes, so sizeHint and the indicator rectangle reflect
    // the theme; the resize gives the widget, which has no layout, a real size to paint.
    button.ensurePolished();
    button.resize(button.sizeHint());
    return button.grab(indicator_rect(button)).toImage();
}

TEST_F(StyleTest, CheckedBoxesShowATickAndCheckedRadiosADot) {
    // Installs the control style and sheet, which paint the indicators checked below.
    apply_theme(app());
    for (const char* theme : {"light", "dark"}) {
        env.set("TRAMELO_THEME", theme);
        refresh_theme(app());
        for (const bool radio : {false, true}) {
            for (const bool checked : {false, true}) {
                std::unique_ptr<QAbstractButton> button;
                if (radio) {
                    button = std::make_unique<QRadioButton>(QStringLiteral("Copiar"));
                } else {
                    button = std::make_unique<QCheckBox>(QStringLiteral("Incluir"));
                }
                button->setChecked(checked);
                const QImage image = indicator(*button);
                SCOPED_TRACE(std::string(theme) + (radio ? " radio" : " check box") +
                             (checked ? " checked" : " unchecked"));
                // The indicator must be 18 pixels wide for the pixel counts below to mean
                // anything.
                ASSERT_EQ(image.width(), 18);
                if (checked) {
                    EXPECT_GE(count(image, COLORS.q("accent")), 60) << "the accent fill";
                    EXPECT_GE(count(image, COLORS.q("on_accent")), 6) << "the tick or the dot";
                } else {
                    EXPECT_GE(count(image, COLORS.q("control")), 12) << "the border";
                    EXPECT_GE(count(image, COLORS.q("surface")), 60) << "the empty inside";
                    // Not a single accent pixel may appear in an unchecked indicator.
                    EXPECT_EQ(count(image, COLORS.q("accent")), 0);
                }
            }
        }
    }
}

TEST_F(StyleTest, DisabledControlsTurnMuted) {
    apply_theme(app());
    // Where to look on each control, and the colour key it shows there when enabled and when disabled.
    struct Probe {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<QPoint(QWidget&)> at;
        const char* enabled;
        const char* disabled;
    };
    // Returns a factory for a push button with the given object name; the sheet styles some
    // buttons by object name, so the same text button looks different under each.
    const auto button = [](const char* name) {
        return [name] {
            auto b = std::make_unique<QPushButton>(QStringLiteral("Ordenar en carpetas"));
            b->setObjectName(QString::fromLatin1(name));
            return std::unique_ptr<QWidget>(std::move(b));
        };
    };
    // The leftmost column falls on the border, while four pixels in falls on the fill.
    const auto left_edge = [](QWidget& w) { return QPoint(0, w.height() / 2); };
    const auto inside = [](QWidget& w) { return QPoint(4, w.height() / 2); };
    const auto indicator_border = [](QWidget& w) {
        const QRect box = indicator_rect(w);
        return QPoint(box.left(), box.center().y());
    };
    // Five pixels left of the indicator's centre.
    const auto radio_fill = [](QWidget& w) { return indicator_rect(w).center() - QPoint(5, 0); };
    const Probe probes[] = {
        {"a button's border", button(""), left_edge, "control", "border"},
        {"the cancel button's border", button("cancelBtn"), left_edge, "control", "border"},
        {"the analyse button's fill", button("analyzeBtn"), inside, "accent", "surface_alt"},
        {"the organise button's fill", button("organizeBtn"), inside, "success_btn", "surface_alt"},
        {"an unchecked box's border", [] { return std::make_unique<QCheckBox>(QStringLiteral("Incluir")); },
         indicator_border, "control", "border"},
        {"a checked radio's fill",
         [] {
             auto r = std::make_unique<QRadioButton>(QStringLiteral("Copiar"));
             r->setChecked(true);
             return std::unique_ptr<QWidget>(std::move(r));
         },
         radio_fill, "accent", "disabled"},
        {"the slider's filled groove",
         [] {
             auto s = std::make_unique<QSlider>(Qt::Horizontal);
             s->setRange(0, 100);
             s->setValue(100);
             s->resize(200, 30);
             return std::unique_ptr<QWidget>(std::move(s));
         },
         [](QWidget& w) { return QPoint(w.width() / 4, w.height() / 2); }, "accent", "disabled"},
    };
    for (const char* theme : {"light", "dark"}) {
        env.set("TRAMELO_THEME", theme);
        refresh_theme(app());
        for (const Probe& probe : probes) {
            SCOPED_TRACE(std::string(theme) + ": " + probe.what);
            for (const bool enabled : {true, false}) {
                const std::unique_ptr<QWidget> widget = probe.make();
                widget->setEnabled(enabled);
                widget->ensurePolished();
                // The slider was given its size in its factory and keeps it; every other control
                // is sized to its hint after polishing.
                if (widget->size() != QSize(200, 30)) {
                    widget->resize(widget->sizeHint());
                }
                const QImage image = widget->grab().toImage();
                // name() gives lower-case "#rrggbb", the same form the palettes use.
                EXPECT_EQ(image.pixelColor(probe.at(*widget)).name(),
                          COLORS.q(enabled ? probe.enabled : probe.disabled))
                    << (enabled ? "enabled" : "disabled");
            }
        }
    }
}

TEST_F(StyleTest, FilledButtonsGetARingOutsideThemPastAGap) {
    apply_theme(app());
    QWidget window;
    window.resize(320, 200);
    auto* filled = new QPushButton(QStringLiteral("Buscar documentos parecidos"), &window);
    filled->setObjectName(QStringLiteral("analyzeBtn"));
    filled->setGeometry(40, 30, 240, 44);
    auto* plain = new QPushButton(QStringLiteral("Elegir carpeta…"), &window);
    plain->setGeometry(40, 120, 240, 40);
    // The window must be shown and active for setFocus to take effect; processing events lets
    // focus and the ring follow.
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    // The ring is a child of the application installed by apply_theme, not of this window.
    const FocusRing* ring = app()->findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);

    filled->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(filled->hasFocus());
    ASSERT_NE(ring->frame(), nullptr);
    EXPECT_EQ(ring->frame()->widget(), filled);
    // The ring sits past a gap all round, so the frame grows the button's rectangle by the ring
    // width plus the gap on each side.
    const int margin = ControlStyle::RING_WIDTH + ControlStyle::RING_GAP;
    EXPECT_EQ(ring->frame()->geometry(), filled->geometry().adjusted(-margin, -margin, margin, margin));
    const QImage shot = window.grab().toImage();
    const int middle = filled->geometry().center().y();
    // Sampling outward from the button's left edge at mid-height: the outermost column is ring
    // colour, the column just outside the button is the window's background (the gap), and four
    // pixels inside is the accent fill.
    EXPECT_EQ(shot.pixelColor(filled->x() - margin, middle).name(), COLORS.q("focus")) << "the ring";
    EXPECT_EQ(shot.pixelColor(filled->x() - 1, middle).name(), COLORS.q("bg")) << "the gap";
    EXPECT_EQ(shot.pixelColor(filled->x() + 4, middle).name(), COLORS.q("accent")) << "the button's own fill";

    plain->setFocus();
    QCoreApplication::processEvents();
    // A plain button gets no frame; focus moving to it removes the ring from the filled one.
    EXPECT_EQ(ring->frame(), nullptr) << "an outlined button shows its focus on its own border";
}

TEST_F(StyleTest, ApplyingTwiceInstallsOneControlStyleAndOneRing) {
    apply_theme(app());
    apply_theme(app());
    EXPECT_EQ(app()->findChildren<ControlStyle*>().size(), 1);
    // Only direct children are counted, so any ring living deeper in the object tree is not
    // counted here.
    EXPECT_EQ(app()->findChildren<FocusRing*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
}  // namespace tramelo::gui
