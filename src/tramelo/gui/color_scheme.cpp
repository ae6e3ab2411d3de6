#include "tramelo/gui/color_scheme.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QMetaType>
#include <utility>

#include "tramelo/gui/owned_once.hpp"

namespace tramelo::gui {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");
const QString APPEARANCE = QStringLiteral("org.freedesktop.appearance");
const QString COLOR_SCHEME_KEY = QStringLiteral("color-scheme");

// Read's answer is a variant in a variant; one more level than that is already junk.
constexpr int MAX_WRAPPING = 2;

bool is_integer(const QMetaType& type) {
    switch (type.id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

// An answer that never came: the portal may still be starting, so it is worth asking again without waiting.
bool timed_out(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::NoReply) ||
           name == QDBusError::errorString(QDBusError::Timeout);
}

}  // namespace

ColorScheme scheme_from_value(const QVariant& value) {
    QVariant inner = value;
    for (int depth = 0; inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        if (depth == MAX_WRAPPING) {
            return ColorScheme::no_preference;
        }
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    if (!is_integer(inner.metaType())) {
        return ColorScheme::no_preference;
    }
    switch (inner.toLongLong()) {
        case 1:
            return ColorScheme::dark;
        case 2:
            return ColorScheme::light;
        default:
            return ColorScheme::no_preference;
    }
}

ColorScheme scheme_from_reply(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return ColorScheme::no_preference;
    }
    return scheme_from_value(reply.arguments().constFirst());
}

QDBusMessage portal_request(PortalMethod method) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        SERVICE, PATH, INTERFACE,
        method == PortalMethod::read_one ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    request << APPEARANCE << COLOR_SCHEME_KEY;
    return request;
}

PortalColorScheme::PortalColorScheme(QObject* parent)
    : PortalColorScheme(QDBusConnection::sessionBus(), parent) {}

PortalColorScheme::PortalColorScheme(const QDBusConnection& bus, QObject* parent)
    : PortalColorScheme(
          [bus](const QDBusMessage& request) { return bus.call(request, QDBus::Block, READ_TIMEOUT_MS); },
          parent) {
    bus_ = bus;
    // This Qt checks a slot's argument types against its table of D-Bus types but fills that table only
    // when it first needs it elsewhere: before that it refuses the connection, and no change would ever
    // arrive. Asking for a type's signature fills the table.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
    // Without a bus the connection fails at once and the preference stays unknown: light.
    bus_->connect(SERVICE, PATH, INTERFACE, QStringLiteral("SettingChanged"), this,
                  SLOT(on_setting_changed(QString, QString, QDBusVariant)));
}

PortalColorScheme::PortalColorScheme(Call call, QObject* parent) : QObject(parent), call_(std::move(call)) {}

ColorScheme PortalColorScheme::scheme() {
    if (!scheme_) {
        scheme_ = ColorScheme::no_preference;
        ask(PortalMethod::read_one, true);
    }
    return *scheme_;
}

void PortalColorScheme::on_setting_changed(const QString& name_space, const QString& key,
                                           const QDBusVariant& value) {
    if (name_space == APPEARANCE && key == COLOR_SCHEME_KEY) {
        set(scheme_from_value(value.variant()), true);
    }
}

void PortalColorScheme::ask(PortalMethod method, bool wait) {
    if (wait) {
        take(method, call_(portal_request(method)), false);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(portal_request(method)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        take(method, done->reply(), true);
    });
}

void PortalColorScheme::take(PortalMethod method, const QDBusMessage& reply, bool announce) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (method == PortalMethod::read_one &&
            reply.errorName() == QDBusError::errorString(QDBusError::UnknownMethod)) {
            // A portal from before ReadOne: it answers the same question through Read, in the same way.
            ask(PortalMethod::read, !announce);
        } else if (bus_ && !asked_later_ && timed_out(reply)) {
            asked_later_ = true;
            ask(method, false);
        }
        return;
    }
    set(scheme_from_reply(reply), announce);
}

void PortalColorScheme::set(ColorScheme scheme, bool announce) {
    const bool differs = !scheme_ || *scheme_ != scheme;
    scheme_ = scheme;
    if (differs && announce) {
        emit changed();
    }
}

PortalColorScheme* portal_color_scheme() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr ? owned_once<PortalColorScheme>(app) : nullptr;
}

}  // namespace tramelo::gui
