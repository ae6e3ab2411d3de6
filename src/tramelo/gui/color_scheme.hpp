#pragma once
// The desktop's light or dark preference, as the freedesktop settings portal reports it over D-Bus. This Qt
// cannot tell the system's colour scheme itself, and the portal is what Linux desktops offer every program.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace tramelo::gui {

// What the desktop prefers; no_preference also stands for "cannot tell".
enum class ColorScheme { no_preference, dark, light };

// The two ways to ask the portal for one setting: ReadOne answers the value in a variant; the older Read,
// which portals before ReadOne existed still offer, wraps that variant in a second one.
enum class PortalMethod { read_one, read };

// The scheme a portal value stands for: 1 dark, 2 light, 0 no preference. Variants are unwrapped first, so
// both reply shapes read alike; anything else (not an integer, out of range, wrapped too deep) is junk and
// counts as no preference.
ColorScheme scheme_from_value(const QVariant& value);
// The scheme a reply to a portal request says; no preference for an error or an empty reply.
ColorScheme scheme_from_reply(const QDBusMessage& reply);
// The request for the appearance colour scheme by `method`.
QDBusMessage portal_request(PortalMethod method);

// The desktop's last known preference, kept current by the portal's SettingChanged signal.
class PortalColorScheme : public QObject {
    Q_OBJECT

public:
    // Sends a request and returns its reply, an error reply when there is none in time.
    using Call = std::function<QDBusMessage(const QDBusMessage& request)>;
    // The longest wait for the portal's first answer, so that a slow or absent desktop never holds up
    // start-up; an answer that comes later still counts, as a change.
    static constexpr int READ_TIMEOUT_MS = 300;

    // Follows the portal on the session bus; light when there is no bus or no portal.
    explicit PortalColorScheme(QObject* parent);
    // Follows the portal on `bus`.
    PortalColorScheme(const QDBusConnection& bus, QObject* parent);
    // Asks through `call` alone and follows no bus.
    PortalColorScheme(Call call, QObject* parent);

    // The desktop's preference; the first call asks the portal.
    ColorScheme scheme();

public slots:
    // The portal's SettingChanged(namespace, key, value): only the appearance colour scheme counts.
    void on_setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

signals:
    // The preference differs from the one scheme() gave before.
    void changed();

private:
    // Asks by `method`: waiting for the answer, or taking it whenever it comes.
    void ask(PortalMethod method, bool wait);
    void take(PortalMethod method, const QDBusMessage& reply, bool announce);
    void set(ColorScheme scheme, bool announce);

    Call call_;
    // The bus followed, for answers that come late; none when asking through a given call.
    std::optional<QDBusConnection> bus_;
    bool asked_later_ = false;
    std::optional<ColorScheme> scheme_;
};

// The application's portal reader, made on first use; null when there is no application.
PortalColorScheme* portal_color_scheme();

}  // namespace tramelo::gui
