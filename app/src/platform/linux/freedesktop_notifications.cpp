/*
 * Shows notifications through asynchronous Notify calls to the desktop's notification server.
 * initialize() only stores the settings, and show() sends them with each call, so it has to come
 * first for the application and action names to be filled in. The id in the server's reply is kept
 * under ours, and the next show() with the same id passes it on as the one to replace.
 */
#include "platform/linux/freedesktop_notifications.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <stdexcept>

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
// The server's own default expiry.
constexpr int kDefaultTimeout = -1;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus) : m_bus(std::move(bus)) {}

QCoro::Task<void> FreedesktopNotifications::initialize(Settings settings)
{
    // The server is asked only when a notification is shown: a desktop
    // whose notification server starts later still gets them.
    m_settings = std::move(settings);
    co_return;
}

std::optional<uint> FreedesktopNotifications::serverId(int id) const
{
    const auto found = m_serverIds.constFind(id);
    if (found == m_serverIds.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<void> FreedesktopNotifications::show(int id, QString title, QString body)
{
    if (!m_bus.isConnected())
        throw std::runtime_error("no D-Bus session bus for notifications");
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                       kNotificationsInterface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), m_settings.defaultActionName};
    // The order and types must match Notify's signature. The unsigned 0 for an id not shown before
    // asks for a new notification.
    call << m_settings.appName << m_serverIds.value(id, 0u) << QString() << title << body << actions
         << QVariantMap() << kDefaultTimeout;

    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call));
    // A call that has already finished would not emit the signal again.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = watcher;
    if (reply.isError())
        throw std::runtime_error("notification not shown: " +
                                 reply.error().message().toStdString());
    // Reached only on success, so a failed call keeps the earlier id.
    m_serverIds.insert(id, reply.value());
}
