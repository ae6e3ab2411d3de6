/*
 * Tests reading the desktop's light or dark preference through the freedesktop settings portal.
 * The tests cover the reply values, the shape of the requests, a reader driven by a scripted call
 * function, live changes, and a full round trip over a private dbus-daemon with a fake portal in
 * its own thread. With a call function, PortalColorScheme asks only when scheme() is first read,
 * and asks at most once: ReadOne first, then Read only if ReadOne is unknown. After that its value
 * changes only through on_setting_changed, which emits changed when the stored scheme differs.
 */
#include "tramelo/gui/color_scheme.hpp"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_support.hpp"

namespace tramelo::gui {
namespace {

// Short names for the three schemes keep the case tables readable.
constexpr ColorScheme NONE = ColorScheme::no_preference;
constexpr ColorScheme DARK_SCHEME = ColorScheme::dark;
constexpr ColorScheme LIGHT_SCHEME = ColorScheme::light;

// The namespace and key of the setting. Requests carry them as their two arguments, and changes
// under any other namespace or key are ignored.
const QString APPEARANCE = QStringLiteral("org.freedesktop.appearance");
const QString COLOR_SCHEME = QStringLiteral("color-scheme");

// A value as D-Bus hands over a "v": wrapped in a variant.
QVariant wrapped(const QVariant& value) {
    // A QDBusVariant inside a QVariant is how a "v" argument arrives. ReadOne's reply is wrapped
    // once and Read's reply twice, so tests call this once or twice.
    return QVariant::fromValue(QDBusVariant(value));
}

// Comparing names rather than enum values gives readable failure output for ColorScheme.
std::string name(ColorScheme scheme) {
    switch (scheme) {
        case ColorScheme::dark:
            return "dark";
        case ColorScheme::light:
            return "light";
        case ColorScheme::no_preference:
            break;
    }
    return "no preference";
}

// Values are accepted when wrapped once, twice or not at all, and in any integer type, as long as
// they are 0, 1 or 2. Anything else reads as no preference: 3, negatives, text, booleans, doubles,
// a third wrapping, an empty value or no value.
TEST(PortalValues, ReadAsTheSchemeTheyStandForInBothReplyShapes) {
    struct Case {
        const char* what;
        QVariant value;
        ColorScheme expected;
    };
    const Case cases[] = {
        {"ReadOne, no preference", wrapped(0u), NONE},
        {"ReadOne, dark", wrapped(1u), DARK_SCHEME},
        {"ReadOne, light", wrapped(2u), LIGHT_SCHEME},
        {"Read, no preference", wrapped(wrapped(0u)), NONE},
        {"Read, dark", wrapped(wrapped(1u)), DARK_SCHEME},
        {"Read, light", wrapped(wrapped(2u)), LIGHT_SCHEME},
        {"a bare value", QVariant(1u), DARK_SCHEME},
        {"a signed integer", wrapped(2), LIGHT_SCHEME},
        {"a byte", wrapped(QVariant::fromValue<uchar>(1)), DARK_SCHEME},
        {"out of range", wrapped(3u), NONE},
        {"negative", wrapped(-1), NONE},
        {"a number as text", wrapped(QStringLiteral("1")), NONE},
        {"a name as text", wrapped(QStringLiteral("dark")), NONE},
        {"a boolean", wrapped(true), NONE},
        {"a fraction", wrapped(1.0), NONE},
        {"wrapped three times", wrapped(wrapped(wrapped(1u))), NONE},
        {"an empty variant", wrapped(QVariant()), NONE},
        {"nothing", QVariant(), NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name(scheme_from_value(c.value)), name(c.expected)) << c.what;
    }
}

// Both methods go to the same service, path and interface with the same two arguments. Only the
// member name differs.
TEST(PortalValues, RequestsAskForTheAppearanceColorScheme) {
    for (const auto& [method, member] :
         {std::pair{PortalMethod::read_one, "ReadOne"}, {PortalMethod::read, "Read"}}) {
        const QDBusMessage request = portal_request(method);
        EXPECT_EQ(request.type(), QDBusMessage::MethodCallMessage);
        EXPECT_EQ(request.service(), QStringLiteral("org.freedesktop.portal.Desktop"));
        EXPECT_EQ(request.path(), QStringLiteral("/org/freedesktop/portal/desktop"));
        EXPECT_EQ(request.interface(), QStringLiteral("org.freedesktop.portal.Settings"));
        EXPECT_EQ(request.member(), QString::fromLatin1(member));
        EXPECT_EQ(request.arguments(), (QVariantList{APPEARANCE, COLOR_SCHEME}));
    }
}

// A portal that answers each method from a script, and records what it was asked.
class ScriptedPortal {
public:
    using Answer = std::function<QDBusMessage(const QDBusMessage& request)>;

    // Each Answer builds what the portal sends back for the request it receives: a reply carrying
    // one value, a reply with no arguments, or an error of the given type.
    static Answer reply(const QVariant& value) {
        return [value](const QDBusMessage& request) { return request.createReply(value); };
    }
    static Answer empty_reply() {
        return [](const QDBusMessage& request) { return request.createReply(); };
    }
    static Answer error(QDBusError::ErrorType type) {
        return [type](const QDBusMessage& request) {
            return request.createErrorReply(type, QStringLiteral("no"));
        };
    }

    // Only ReadOne and Read have answers. A request for any other member makes answers_.at throw.
    ScriptedPortal(Answer read_one, Answer read) {
        answers_[QStringLiteral("ReadOne")] = std::move(read_one);
        answers_[QStringLiteral("Read")] = std::move(read);
    }

    // The function captures this, so the ScriptedPortal must outlive any reader given it. The
    // member is recorded before answering, so `asked` shows both the order and the number of
    // requests.
    PortalColorScheme::Call call() {
        return [this](const QDBusMessage& request) {
            asked << request.member();
            return answers_.at(request.member())(request);
        };
    }

    // Members of the requests made, in order.
    QStringList asked;

private:
    std::map<QString, Answer> answers_;
};

// Only UnknownMethod from ReadOne leads to asking Read. A missing service, no bus, a timeout, an
// empty reply or a junk value all end after one question with no preference. Read is scripted to
// succeed in those cases, so a wrong fallback would show up as a scheme or as a second entry in
// `asked`.
TEST(PortalColorSchemeTest, AsksReadOneOnceAndFallsBackToReadOnlyWhenReadOneIsUnknown) {
    using P = ScriptedPortal;
    const QStringList one = {QStringLiteral("ReadOne")};
    const QStringList both = {QStringLiteral("ReadOne"), QStringLiteral("Read")};
    struct Case {
        const char* what;
        P::Answer read_one;
        P::Answer read;
        ColorScheme expected;
        QStringList asked;
    };
    const Case cases[] = {
        {"a current portal", P::reply(wrapped(1u)), P::error(QDBusError::Failed), DARK_SCHEME, one},
        {"an older portal", P::error(QDBusError::UnknownMethod), P::reply(wrapped(wrapped(2u))), LIGHT_SCHEME,
         both},
        {"an older portal without the setting", P::error(QDBusError::UnknownMethod),
         P::error(QDBusError::UnknownMethod), NONE, both},
        {"no portal on the bus", P::error(QDBusError::ServiceUnknown), P::reply(wrapped(wrapped(1u))), NONE,
         one},
        {"no bus at all", P::error(QDBusError::Disconnected), P::reply(wrapped(wrapped(1u))), NONE, one},
        {"a portal too slow to answer", P::error(QDBusError::NoReply), P::reply(wrapped(wrapped(1u))), NONE,
         one},
        {"a reply without a value", P::empty_reply(), P::reply(wrapped(wrapped(1u))), NONE, one},
        {"a reply with junk", P::reply(wrapped(QStringLiteral("dark"))), P::reply(wrapped(wrapped(1u))), NONE,
         one},
    };
    for (const Case& c : cases) {
        ScriptedPortal portal(c.read_one, c.read);
        // scheme() is read twice below to show that the second read neither asks again nor changes
        // the answer.
        PortalColorScheme scheme(portal.call(), nullptr);
        EXPECT_EQ(name(scheme.scheme()), name(c.expected)) << c.what;
        EXPECT_EQ(name(scheme.scheme()), name(c.expected)) << c.what;
        EXPECT_EQ(portal.asked, c.asked) << c.what << ": asked once, whatever the answer";
    }
}

TEST(PortalColorSchemeTest, FollowsTheAppearanceColorSchemeAndNothingElse) {
    // ReadOne answers light. Read is scripted to fail and is never reached.
    ScriptedPortal portal(ScriptedPortal::reply(wrapped(2u)), ScriptedPortal::error(QDBusError::Failed));
    PortalColorScheme scheme(portal.call(), nullptr);
    int changes = 0;
    QObject::connect(&scheme, &PortalColorScheme::changed, [&changes] { ++changes; });
    ASSERT_EQ(scheme.scheme(), LIGHT_SCHEME);
    EXPECT_EQ(changes, 0) << "the first answer is no change";

    struct Step {
        QString name_space;
        QString key;
        QVariant value;
        ColorScheme expected;
        int changes;
    };
    // The steps run in order on one reader. Repeating a value, or changing a different key or
    // namespace, changes nothing. A value that reads as no preference counts as a change from
    // dark. A later 0u, also no preference, does not count.
    const Step steps[] = {
        {APPEARANCE, COLOR_SCHEME, 1u, DARK_SCHEME, 1},
        {APPEARANCE, COLOR_SCHEME, 1u, DARK_SCHEME, 1},
        {APPEARANCE, QStringLiteral("accent-color"), 2u, DARK_SCHEME, 1},
        {QStringLiteral("org.gnome.desktop.interface"), COLOR_SCHEME, 2u, DARK_SCHEME, 1},
        {APPEARANCE, COLOR_SCHEME, 2u, LIGHT_SCHEME, 2},
        {APPEARANCE, COLOR_SCHEME, QStringLiteral("dark"), NONE, 3},
        {APPEARANCE, COLOR_SCHEME, 0u, NONE, 3},
    };
    for (const Step& step : steps) {
        // Fed directly, with no bus in between, and with the value wrapped once.
        scheme.on_setting_changed(step.name_space, step.key, QDBusVariant(step.value));
        // SCOPED_TRACE placed after the call still labels the expectations below it.
        SCOPED_TRACE(step.name_space.toStdString() + " " + step.key.toStdString() + " " +
                     step.value.toString().toStdString());
        EXPECT_EQ(name(scheme.scheme()), name(step.expected));
        EXPECT_EQ(changes, step.changes);
    }
    EXPECT_EQ(portal.asked, QStringList{QStringLiteral("ReadOne")}) << "a change is taken, not asked for";
}

// A change that arrives before scheme() is first read supplies the value. The portal is then never
// asked, so its light answer never replaces dark.
TEST(PortalColorSchemeTest, AChangeBeforeTheFirstQuestionAnswersIt) {
    ScriptedPortal portal(ScriptedPortal::reply(wrapped(2u)), ScriptedPortal::error(QDBusError::Failed));
    PortalColorScheme scheme(portal.call(), nullptr);
    scheme.on_setting_changed(APPEARANCE, COLOR_SCHEME, QDBusVariant(1u));
    EXPECT_EQ(scheme.scheme(), DARK_SCHEME);
    EXPECT_TRUE(portal.asked.isEmpty());
}

TEST(PortalColorSchemeTest, TheApplicationHasOneReader) {
    // portal_color_scheme gives the same object on every call, with the application object as its
    // parent.
    PortalColorScheme* reader = portal_color_scheme();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader, portal_color_scheme());
    EXPECT_EQ(reader->parent(), testing::app());
}

// A message bus of the test's own, so that the real session and desktop stay out of it.
class PrivateBus {
public:
    // Starts a session dbus-daemon that prints its address on standard output. If it fails to
    // start or to print within five seconds each, address_ stays empty and running() is false.
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    // Connections opened through connect are closed by name before the daemon is killed and waited
    // for.
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    // The name is recorded so the destructor can close the connection. The test gives each case a
    // different suffix, so no two connections share a name.
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The desktop's settings portal, answering in a thread of its own as a separate program would: with or
// without ReadOne, like current and older portals, and as slowly as a portal still starting up.
class FakePortal : public QDBusVirtualObject {
public:
    // first_delay_ms holds up only the first message handled, because std::exchange resets it to
    // zero.
    FakePortal(bool knows_read_one, int first_delay_ms)
        : knows_read_one_(knows_read_one), delay_ms_(first_delay_ms) {}

    // Set by the test while the portal may be answering from its own thread, hence atomic.
    std::atomic<unsigned> preference{1};

    QString introspect(const QString&) const override { return {}; }
    // ReadOne is answered, wrapped once, only when knows_read_one_ is set. Read is answered
    // wrapped twice. Anything else, including ReadOne on an older portal, gets UnknownMethod.
    // Every message is reported as handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QThread::msleep(static_cast<unsigned long>(std::exchange(delay_ms_, 0)));
        const QVariant value(preference.load());
        if (message.member() == QStringLiteral("ReadOne") && knows_read_one_) {
            connection.send(message.createReply(wrapped(value)));
        } else if (message.member() == QStringLiteral("Read")) {
            connection.send(message.createReply(wrapped(wrapped(value))));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

private:
    bool knows_read_one_;
    int delay_ms_;
};

// Runs the event loop until `scheme` announces a change, for five seconds at most.
void wait_for_change(PortalColorScheme& scheme) {
    QEventLoop loop;
    // Returns at the first change or when the timer fires, whichever comes first. A timeout
    // therefore shows up as a wrong scheme in the next check rather than as a hang.
    QObject::connect(&scheme, &PortalColorScheme::changed, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(PortalOnABus, ReadsThePreferenceAndFollowsItsChanges) {
    PrivateBus bus;
    // Skipped rather than failed when dbus-daemon cannot be started.
    if (!bus.running()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    struct Case {
        const char* what;
        bool knows_read_one;
        int first_delay_ms;
    };
    // The slow portal delays its first answer by twice the reader's timeout. The first reading is
    // therefore no preference, and the real answer must arrive later as a change.
    const Case cases[] = {
        {"current", true, 0},
        {"older", false, 0},
        {"slow", true, 2 * PortalColorScheme::READ_TIMEOUT_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a ") + c.what + " portal");
        const QString suffix = QString::fromLatin1(c.what);
        QDBusConnection desktop = bus.connect(QStringLiteral("desktop-") + suffix);
        FakePortal portal(c.knows_read_one, c.first_delay_ms);
        QThread portal_thread;
        // The portal lives in its own running thread before it is registered, so it can answer
        // while this thread waits in an event loop.
        portal.moveToThread(&portal_thread);
        portal_thread.start();
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(
            desktop.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));

        // The reader connects under its own name, so its requests really cross the bus to the
        // `desktop` connection.
        PortalColorScheme scheme(bus.connect(QStringLiteral("tramelo-") + suffix), nullptr);
        if (c.first_delay_ms > 0) {
            EXPECT_EQ(name(scheme.scheme()), name(NONE)) << "start-up does not wait for a slow portal";
            wait_for_change(scheme);
        }
        EXPECT_EQ(name(scheme.scheme()), name(DARK_SCHEME));

        // Updated before the signal is sent, so any read made after this point also sees light.
        portal.preference = 2;
        // A SettingChanged signal from the portal's path and interface carrying namespace, key and
        // a once-wrapped value. The reader must pick it up from the bus by itself.
        QDBusMessage change = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        change << APPEARANCE << COLOR_SCHEME << wrapped(2u);
        ASSERT_TRUE(desktop.send(change));
        wait_for_change(scheme);
        EXPECT_EQ(name(scheme.scheme()), name(LIGHT_SCHEME)) << "the change arrived";

        // The object and service are unregistered and the thread is stopped before `portal` and
        // `portal_thread` go out of scope, which also frees the service name for the next case.
        desktop.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        desktop.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portal_thread.quit();
        portal_thread.wait();
    }
}

}  // namespace
}  // namespace tramelo::gui
