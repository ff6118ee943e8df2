#include "main/start_up.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "platform/window_manager.h"
#include "screen/controller/theme_controller.h"
#include "ui/dialog_service.h"
#include "ui/loading_service.h"
#include "ui/toast_service.h"

#include <QDebug>
#include <QQuickWindow>
#include <QSysInfo>
#include <exception>

bool isDesktop()
{
    static const bool desktop = [] {
        const QString product = QSysInfo::productType();
        return product != u"android" && product != u"ios";
    }();
    return desktop;
}

QCoro::Task<void> initBasicServices(QString preferencesPath)
{
    auto store = std::make_unique<PreferenceStore>(std::move(preferencesPath));
    co_await store->open();
    PreferenceStore* opened = store.get();
    ServiceRegistry::instance().put(std::move(store));
    PreferenceStore::setInstance(opened);
    ServiceRegistry::instance().put(std::make_unique<ThemeController>(*opened));
    // The overlays every screen uses exist before the first screen.
    ServiceRegistry::instance().put(std::make_unique<ToastService>());
    ServiceRegistry::instance().put(std::make_unique<LoadingService>());
    ServiceRegistry::instance().put(std::make_unique<DialogService>());
}

namespace {

// The signed-in decision belongs to the user session service; until that
// service is registered here the user cannot count as signed in.
QCoro::Task<bool> registerServices()
{
    co_return false;
}

} // namespace

QCoro::Task<bool> initAppService()
{
    std::optional<QString> failure;
    bool signedIn = false;
    try {
        signedIn = co_await registerServices();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("初始化服务失败: ") + *failure;
        co_return false;
    }
    co_return signedIn;
}

QCoro::Task<void> initWindow(QQuickWindow* window)
{
    WindowManager& manager = WindowManager::instance();
    manager.attach(window);
    if (!window)
        co_return;
    manager.leaveSpecialStates();
    manager.setSize(QSize(400, 600));
    manager.center();
    manager.setMinimumSize(QSize(400, 600));
    manager.setTransparentBackground();
    manager.show();
}
