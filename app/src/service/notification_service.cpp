/*
 * Passes texts on to the desktop's notification facility, numbering them as they come. Errors from
 * init() reach its caller, while a std::exception during show() ends in the log.
 */
#include "service/notification_service.h"

#include "platform/local_notifications.h"
#include "platform/platform_factory.h"

#include <QLoggingCategory>
#include <QPointer>
#include <exception>

Q_LOGGING_CATEGORY(lcNotification, "corvel.notification_service")

namespace {

const QString kAppName = QStringLiteral("Corvel Pro");
const QString kTitle = QStringLiteral("Tovra");
const QString kDefaultAction = QStringLiteral("act");

} // namespace

// Takes over the given facility; a null pointer selects the platform's own.
NotificationService::NotificationService(std::unique_ptr<LocalNotifications> facility,
                                         QObject* parent)
    : QObject(parent),
      m_facility(facility ? std::move(facility) : PlatformFactory::createLocalNotifications())
{}

NotificationService::~NotificationService() = default;

QCoro::Task<NotificationService*> NotificationService::init()
{
    LocalNotifications::Settings settings{kAppName, kDefaultAction};
    co_await m_facility->initialize(std::move(settings));
    co_return this;
}

QCoro::Task<void> NotificationService::showNotification(QString text)
{
    // Ids are taken before the first wait, so two notifications started
    // together never share one.
    const int id = m_nextId++;
    // The service may be destroyed while the coroutine waits. The guarded pointer then reads null,
    // and the handler touches nothing.
    QPointer<NotificationService> self(this);
    try {
        co_await m_facility->show(id, kTitle, text);
    } catch (const std::exception& e) {
        if (self)
            qCWarning(lcNotification).noquote()
                << "notification" << id << "not shown:" << QString::fromUtf8(e.what());
    }
}
