/*
 * Reports a failed view call to the log first, then as a toast if that service is registered; the
 * action name goes only to the log.
 */
#include "ui/view_guard.h"

#include "base/service_registry.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcViewGuard, "corvel.view_guard")

void reportViewFailure(const char* action, const QString& reason)
{
    qCWarning(lcViewGuard).noquote() << action << "failed:" << reason;
    if (auto* toasts = ServiceRegistry::instance().find<ToastService>())
        toasts->show(ClashTranslations::instance().translate(QStringLiteral("操作失败: ")) +
                     reason);
}
