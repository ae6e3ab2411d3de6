#include "tramelo/gui/style.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QStringList>
#include <QStyleHints>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"

namespace tramelo::gui {
namespace {

using testing::app;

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
    "focus_on_fill",
};

// Every test starts and ends with the light theme forced, whatever the machine's own scheme.
class StyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TRAMELO_THEME", "light");
        env.set("QUENZO_THEME", std::nullopt);
        refresh_theme(app());
    }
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

std::vector<ParsedRule> parse(const QString& sheet) {
    std::vector<ParsedRule> rules;
    for (const QString& chunk : sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts)) {
        if (chunk.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype open = chunk.indexOf(QLatin1Char('{'));
        rules.push_back({chunk.left(open).trimmed(), open < 0 ? QString() : chunk.mid(open + 1).trimmed()});
    }
    return rules;
}

TEST_F(StyleTest, PalettesShareTheTwentyTwoKeysInOrderAsLowerCaseHex) {
    const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
    for (const Palette* palette : {&LIGHT, &DARK}) {
        std::vector<std::string> keys;
        for (const auto& [key, color] : *palette) {
            keys.push_back(key);
            EXPECT_TRUE(hex.match(QString::fromStdString(color)).hasMatch()) << key << " = " << color;
        }
        EXPECT_EQ(keys, KEYS);
    }
    EXPECT_EQ(LIGHT.at("accent"), "#2f6df6");
    EXPECT_EQ(DARK.at("bg"), "#131824");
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
        EXPECT_EQ(&detail::palette_for(detail::forced_scheme(), c.system), c.expected);
    }
}

TEST_F(StyleTest, HeldColorsFollowARefreshAndFixedPalettesStay) {
    const Palette& held = COLORS;
    const Palette light_before = LIGHT;
    const Palette dark_before = DARK;
    ASSERT_EQ(held, LIGHT);

    env.set("TRAMELO_THEME", "dark");
    refresh_theme(app());
    EXPECT_EQ(&held, &COLORS);
    EXPECT_EQ(held, DARK) << "a reference taken before the switch reads the new colours";
    EXPECT_EQ(held.at("accent"), "#6b97ff");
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
    const Palette once = COLORS;
    const QString sheet_once = app()->styleSheet();
    refresh_theme(app());
    EXPECT_EQ(COLORS, once);
    EXPECT_EQ(app()->styleSheet(), sheet_once);
}

TEST_F(StyleTest, ApplyingTwiceLeavesAtMostOneWatch) {
    env.set("TRAMELO_THEME", "dark");
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    app()->setProperty(COLOR_SCHEME_WATCHED_PROPERTY, QVariant());
    // Reads the protected receiver count of the style hints' change signal.
    struct Peek : QStyleHints {
        int count() const { return receivers(SIGNAL(colorSchemeChanged(Qt::ColorScheme))); }
    };
    const int before = static_cast<const Peek*>(QGuiApplication::styleHints())->count();
    apply_theme(app());
    apply_theme(app());
    EXPECT_EQ(static_cast<const Peek*>(QGuiApplication::styleHints())->count(), before + 1);
    EXPECT_TRUE(app()->property(COLOR_SCHEME_WATCHED_PROPERTY).toBool());
    // The watch refreshes the theme whatever scheme the signal reports.
    env.set("TRAMELO_THEME", "light");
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
    EXPECT_EQ(portal->count(), 1) << "the application's watch is the reader's only listener";
    EXPECT_TRUE(app()->property(COLOR_SCHEME_WATCHED_PROPERTY).toBool());
    EXPECT_EQ(COLORS, DARK);
    EXPECT_EQ(app()->styleSheet(), detail::qss(DARK));
#endif
}

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
TEST_F(StyleTest, TheDesktopsChangesRedrawTheWindowsUnlessTheEnvironmentForcesATheme) {
    PortalColorScheme* portal = portal_color_scheme();
    const auto desktop_prefers = [portal](unsigned value) {
        portal->on_setting_changed(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("color-scheme"), QDBusVariant(value));
    };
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
    QObject::disconnect(counting);
    desktop_prefers(0);
}
#endif

TEST_F(StyleTest, SheetHasItsRulesWithFocusRulesLast) {
    const std::vector<ParsedRule> rules = parse(detail::qss(LIGHT));
    ASSERT_EQ(rules.size(), 64u);
    EXPECT_EQ(rules[0].selectors, QStringLiteral("QWidget"));
    EXPECT_EQ(rules[1].selectors, QStringLiteral("QLabel")) << "the label rule must follow the widget rule";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const bool focus = rules[i].selectors.contains(QStringLiteral(":focus"));
        EXPECT_EQ(focus, i >= 53) << "rule " << i + 1 << ": " << rules[i].selectors.toStdString();
        EXPECT_FALSE(rules[i].declarations.contains(QLatin1Char('{'))) << "unfilled colour in rule " << i + 1;
        EXPECT_FALSE(rules[i].selectors.contains(QStringLiteral(":focus::"))) << "rule " << i + 1;
    }
}

TEST_F(StyleTest, SheetReadsEveryKeyButWarnAndSuccessHover) {
    // A palette whose colours are all different shows exactly which keys the sheet reads.
    Palette marker;
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        marker.set(KEYS[i], QStringLiteral("#%1").arg(i + 1, 6, 10, QLatin1Char('0')).toStdString());
    }
    const QString sheet = detail::qss(marker);
    for (const auto& [key, color] : marker) {
        const bool unread = key == "warn" || key == "success_hover";
        EXPECT_EQ(sheet.contains(QString::fromStdString(color)), !unread) << key;
    }
}

TEST_F(StyleTest, QtParsesBothSheets) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
    for (const char* theme : {"light", "dark"}) {
        env.set("TRAMELO_THEME", theme);
        refresh_theme(app());
        // Qt parses the application's sheet when a widget is polished.
        QWidget probe;
        probe.ensurePolished();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("parse")).isEmpty()) << warnings.join('\n').toStdString();
}

}  // namespace
}  // namespace tramelo::gui
