/*
 * Sends notifications over a private D-Bus and compares what a recording server received with the
 * ids the client side kept. The service hands a text to the facility it owns, and the facility's
 * Notify call reaches the server object, which lives in the same process. Two number ranges meet
 * here: ours start at 0, the server's at 41, so a mix-up shows as a wrong number. A test that
 * expects delivery must start the server before showing anything; the last test leaves it out to
 * follow the failure path.
 */
#include "platform/linux/freedesktop_notifications.h"
#include "private_bus.h"
#include "service/notification_service.h"
#include "test_env.h"

#include <QDBusConnection>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// A notification server as the desktop runs one: records every Notify call
// and answers with its own ids, which start far from ours on purpose.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Call> calls;
    uint nextServerId = 41;

public Q_SLOTS:
    // Exported as a D-Bus method, so the order and types of the parameters form its signature: a
    // client's call no longer finds the slot if one of them changes, even one ignored below.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(appIcon)
        Q_UNUSED(hints)
        Q_UNUSED(timeout)
        calls.append({appName, replacesId, summary, body, actions});
        // A replacement keeps the id it names and uses up no new one: two new notifications get 41
        // and 42, and replacing 41 answers 41 again.
        return replacesId != 0 ? replacesId : nextServerId++;
    }
};

class NotificationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.isRunning()); }

    // Takes the well-known name and then exports the object; false if either step fails, for
    // instance when the name already has an owner.
    bool startServer()
    {
        QDBusConnection server = m_bus.connect(QStringLiteral("notification-server"));
        return server.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
               server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                     QDBusConnection::ExportAllSlots);
    }

    PrivateBus m_bus;
    // Declared after the bus, so it is destroyed first.
    NotificationServer m_server;
};

TEST_F(NotificationServiceTest, ShowsNumberedNotificationsOnTheDesktopServer)
{
    ASSERT_TRUE(startServer());
    auto facility =
        std::make_unique<FreedesktopNotifications>(m_bus.connect(QStringLiteral("client")));
    // Taken before the move, because the service owns the facility from then on; the pointer is
    // good only as long as that object lives.
    FreedesktopNotifications* desktop = facility.get();
    NotificationService service(std::move(facility));
    EXPECT_EQ(runTask(service.init()), &service);

    runTask(service.showNotification(QStringLiteral("Is running")));
    runTask(service.showNotification(QStringLiteral("正在运行")));

    ASSERT_EQ(m_server.calls.size(), 2);
    const QStringList bodies{QStringLiteral("Is running"), QStringLiteral("正在运行")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& call = m_server.calls[i];
        EXPECT_EQ(call.appName, QStringLiteral("Corvel Pro"));
        EXPECT_EQ(call.summary, QStringLiteral("Tovra"));
        EXPECT_EQ(call.body, bodies[i]);
        // Actions travel as pairs of key and label: "default" is the key, "act" its label.
        EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("act")}));
        // New notifications: never a request to replace the server's own
        // notification that happens to carry our number.
        EXPECT_EQ(call.replacesId, 0u);
    }
    // Our ids 0 and 1 name the server's notifications 41 and 42.
    EXPECT_EQ(desktop->serverId(0), 41u);
    EXPECT_EQ(desktop->serverId(1), 42u);
    EXPECT_EQ(service.nextNotificationId(), 2);
}

TEST_F(NotificationServiceTest, ShowingAnIdAgainReplacesOnlyOurNotification)
{
    ASSERT_TRUE(startServer());
    FreedesktopNotifications desktop(m_bus.connect(QStringLiteral("client")));
    // No service stands in between here, so the test initialises the facility itself before the
    // first show.
    runTask(desktop.initialize({QStringLiteral("Corvel Pro"), QStringLiteral("act")}));
    runTask(desktop.show(0, QStringLiteral("Tovra"), QStringLiteral("one")));
    runTask(desktop.show(1, QStringLiteral("Tovra"), QStringLiteral("two")));
    runTask(desktop.show(0, QStringLiteral("Tovra"), QStringLiteral("one again")));

    ASSERT_EQ(m_server.calls.size(), 3);
    // Our id 0 was answered with 41, so showing 0 again must send 41, not 0, which would ask for a
    // new notification.
    EXPECT_EQ(m_server.calls[2].replacesId, 41u);
    EXPECT_EQ(desktop.serverId(0), 41u);
}

// No notification server on the desktop: the service says so in the log
// and its caller carries on; the id is used up all the same.
TEST_F(NotificationServiceTest, MissingServerIsLoggedNotThrown)
{
    auto facility =
        std::make_unique<FreedesktopNotifications>(m_bus.connect(QStringLiteral("client")));
    FreedesktopNotifications* desktop = facility.get();
    NotificationService service(std::move(facility));
    runTask(service.init());
    EXPECT_NO_THROW(runTask(service.showNotification(QStringLiteral("Is running"))));
    EXPECT_EQ(service.nextNotificationId(), 1);
    // No reply came, so there is no server id to remember for our 0.
    EXPECT_FALSE(desktop->serverId(0).has_value());
    // The facility itself does throw; it is the service that keeps the error from its caller.
    EXPECT_THROW(runTask(desktop->show(5, QStringLiteral("Tovra"), QStringLiteral("x"))),
                 std::runtime_error);
}

} // namespace

#include "test_notification_service.moc"
