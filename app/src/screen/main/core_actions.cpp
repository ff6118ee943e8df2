#include "screen/main/core_actions.h"

#include "base/service_registry.h"
#include "service/clash_service.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QLoggingCategory>
#include <exception>
#include <optional>

Q_LOGGING_CATEGORY(lcCoreActions, "corvel.screen.core_actions")

namespace {

// Shown in the current locale's words, where its table has them.
void toastTranslated(const QString& key, const QString& detail = QString())
{
    showToast(translated(key) + detail);
}

} // namespace

CoreActions& CoreActions::instance()
{
    static CoreActions actions;
    return actions;
}

QPointer<ClashService> CoreActions::service()
{
    return ServiceRegistry::instance().find<ClashService>();
}

void CoreActions::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

bool CoreActions::toggleConnection(bool wasOn)
{
    if (m_busy || !service())
        return false;
    // The task catches its own failures; a discarded task runs to completion.
    changeConnection(wasOn);
    return true;
}

QCoro::Task<void> CoreActions::changeConnection(bool wasOn)
{
    QPointer<ClashService> clash = service();
    if (m_busy || !clash)
        co_return;
    setBusy(true);
    std::optional<QString> failure;
    try {
        if (wasOn) {
            co_await clash->clearSystemProxy(true);
            qCDebug(lcCoreActions) << "clear proxy ok";
        } else {
            co_await clash->setSystemProxy();
            qCDebug(lcCoreActions) << "set proxy ok";
            // Setting never fails outward: a flag still off says it failed.
            if (clash && !clash->systemProxyOn())
                failure = ClashTranslations::instance().translate(
                    QStringLiteral("无法设置系统代理，详见日志"));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The instance lives for the whole process.
    setBusy(false);
    if (failure) {
        qCWarning(lcCoreActions).noquote() << "system proxy change failed:" << *failure;
        toastTranslated(wasOn ? QStringLiteral("断开失败: ") : QStringLiteral("连接失败: "),
                        *failure);
    }
}

bool CoreActions::changeMode(bool global)
{
    QPointer<ClashService> clash = service();
    if (!clash)
        return false;
    bool changed = false;
    try {
        changed = clash->changeConfigField(QStringLiteral("mode"), global ? "global" : "rule");
        // Not awaited: the node name follows when the service updates it.
        clash->updateNowProxyName();
    } catch (const std::exception& e) {
        qCWarning(lcCoreActions) << "mode change failed:" << e.what();
    }
    if (!changed)
        toastTranslated(QStringLiteral("切换模式失败"));
    return changed;
}
