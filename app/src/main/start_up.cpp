/*
 * Builds the program's long-lived objects, hands them to the service registry and prepares the
 * first window. initBasicServices must complete first, because registerServices throws without the
 * preference store it publishes. initAppService wraps registerServices and turns its exceptions
 * into a plain "not signed in". Registration looks up each service before creating it, so it can
 * be run again in the same process.
 */
#include "main/start_up.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "constant/constant.h"
#include "main/system_proxy_recovery.h"
#include "platform/color_scheme.h"
#include "platform/platform_factory.h"
#include "platform/system_proxy.h"
#include "platform/window_manager.h"
#include "screen/controller/theme_controller.h"
#include "service/autostart_service.h"
#include "service/clash_service.h"
#include "service/notification_service.h"
#include "service/panel/panel_service.h"
#include "service/panel/user_service.h"
#include "service/subscription_cache_service.h"
#include "ui/dialog_service.h"
#include "ui/loading_service.h"
#include "ui/toast_service.h"

#include <QDebug>
#include <QQuickWindow>
#include <QSysInfo>
#include <exception>
#include <stdexcept>

bool isDesktop()
{
    // Worked out once, on the first call. A product type other than these two counts as a desktop,
    // so "windows" or a Linux distribution's name gives true.
    static const bool desktop = [] {
        const QString product = QSysInfo::productType();
        return product != u"android" && product != u"ios";
    }();
    return desktop;
}

QCoro::Task<void> initBasicServices(QString preferencesPath)
{
    auto store = std::make_unique<PreferenceStore>(std::move(preferencesPath));
    // Awaited before the store is published, so code that finds it through instance() does not
    // meet one that is still opening.
    co_await store->open();
    // Taken before put() moves the ownership away: `store` is null afterwards, while the theme and
    // setInstance() still need the object.
    PreferenceStore* opened = store.get();
    ServiceRegistry::instance().put(std::move(store));
    PreferenceStore::setInstance(opened);
    auto theme = std::make_unique<ThemeController>(*opened);
    theme->followSystemScheme(PlatformFactory::createColorScheme());
    ServiceRegistry::instance().put(std::move(theme));
    // The overlays every screen uses exist before the first screen.
    ServiceRegistry::instance().put(std::make_unique<ToastService>());
    ServiceRegistry::instance().put(std::make_unique<LoadingService>());
    ServiceRegistry::instance().put(std::make_unique<DialogService>());
}

namespace {

// Services live for the whole process: a start-up that runs again after a
// failure keeps the instances registered the first time.
QCoro::Task<bool> registerServices()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    PreferenceStore* preferences = PreferenceStore::instance();
    // Null until initBasicServices has published the store; the cache and user services below are
    // built on a reference to it.
    if (!preferences)
        throw std::runtime_error("the preference store is not open");

    // Read before anything clears it: the last run ended while connected.
    const bool leftConnected = preferences->getBool(QStringLiteral("system_proxy")).value_or(false);
    // Before sign-in and signed in or not: a desktop left pointing at our
    // dead port gets the user's own settings back.
    if (isDesktop())
        co_await recoverSystemProxy(proxyManager(), Constant::settings().mixedPort(),
                                    Constant::settings().controllerPort());

    auto* cache = registry.find<SubscriptionCacheService>();
    if (!cache) {
        auto created = std::make_unique<SubscriptionCacheService>(*preferences);
        // The registry owns the cache after put(), so the pointer for onInit() is taken while
        // `created` still holds it.
        cache = created.get();
        registry.put(std::move(created));
        co_await cache->onInit();
    }

    if (!registry.isRegistered<NotificationService>()) {
        auto created = std::make_unique<NotificationService>();
        NotificationService* notifications = co_await ServiceRegistry::putAsync(std::move(created));
        // The throw ends registration here: initAppService reports false, and the services further
        // down stay unregistered unless a later call gets past this point.
        if (!notifications)
            throw std::runtime_error("NotificationService was not registered");
    }

    auto* userService = registry.find<UserService>();
    if (!userService) {
        auto created = std::make_unique<UserService>(*preferences);
        userService = co_await ServiceRegistry::putAsync(std::move(created));
        if (!userService)
            throw std::runtime_error("UserService was not registered");
    }
    // The answer decides both whether the core is registered below and, through the return value,
    // which screen follows the start-up screen.
    const bool signedIn = co_await userService->isLogin();

    // The core runs only for a signed-in user; the login screen starts it
    // after a sign-in otherwise.
    if (signedIn && !registry.isRegistered<ClashService>()) {
        auto created = std::make_unique<ClashService>();
        // Both must hold: the last run ended with the system proxy on, and the setting asks for a
        // reconnect. On a first launch the key is missing, so this passes false. It has to be set
        // before the move, which leaves `created` null.
        created->setResumeConnection(leftConnected && Constant::settings().reconnectOnStart());
        co_await ServiceRegistry::putAsync(std::move(created));
    }

    // Registered whether or not the user is signed in, unlike the core above.
    if (!registry.isRegistered<PanelService>()) {
        auto created = std::make_unique<PanelService>();
        co_await ServiceRegistry::putAsync(std::move(created));
    }

    if (isDesktop() && !registry.isRegistered<AutostartService>()) {
        auto created = std::make_unique<AutostartService>();
        co_await ServiceRegistry::putAsync(std::move(created));
    }
    co_return signedIn;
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
    // A failure is logged and returned as false instead of thrown on, so the start-up screen's
    // attempt carries on and finishes as signed out.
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
    // MyApp::window() gives null when the QML root is not a QQuickWindow; the sizing and showing
    // below are then skipped.
    if (!window)
        co_return;
    manager.leaveSpecialStates();
    // Sized before it is centred, since the centred position depends on the size, and shown last
    // so that it appears already in place. For a signed-in user applyWindowSize later changes this
    // to 800 by 500.
    manager.setSize(QSize(400, 600));
    manager.center();
    manager.setMinimumSize(QSize(400, 600));
    manager.setTransparentBackground();
    manager.show();
}
