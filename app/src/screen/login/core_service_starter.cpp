/*
 * Starts the two services the main screen needs and logs their std::exception failures instead of
 * passing them on. Each step first looks in ServiceRegistry: a service found there gets init()
 * again, otherwise a new one is created and handed to putAsync(). Callers reach the steps through
 * MainScreenSteps::current(), which prefers a replacement set by setCurrent() over the built-in
 * object.
 */
#include "core_service_starter.h"

#include "base/service_registry.h"
#include "service/clash_service.h"
#include "service/panel/panel_service.h"

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcCoreStarter, "corvel.core_service_starter")

namespace {

QCoro::Task<void> registerUnstarted()
{
    // A zero-length timer hands control back to the event loop once before another registration is
    // tried.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(std::chrono::milliseconds(0));
    co_await turn;
    try {
        // Nothing here calls init(): the service is registered unstarted, so a later
        // startCoreService() can find it and try init() again.
        ServiceRegistry::instance().put(std::make_unique<ClashService>());
    } catch (const std::exception& e) {
        qCCritical(lcCoreStarter).noquote() << "init clash service error" << e.what();
    }
}

// Returns a reference to the pointer so that setCurrent() can assign through it. Nothing here
// deletes the object, so whoever sets it must keep it alive while it is in use.
MainScreenSteps*& replacedSteps()
{
    static MainScreenSteps* steps = nullptr;
    return steps;
}

} // namespace

MainScreenSteps& MainScreenSteps::current()
{
    static ProgramMainScreenSteps program;
    MainScreenSteps* replaced = replacedSteps();
    return replaced ? *replaced : program;
}

void MainScreenSteps::setCurrent(MainScreenSteps* steps)
{
    replacedSteps() = steps;
}

QCoro::Task<void> ProgramMainScreenSteps::startCoreService()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    std::optional<QString> failure;
    if (ClashService* running = registry.find<ClashService>()) {
        try {
            co_await running->init();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure)
            qCCritical(lcCoreStarter).noquote() << "init clash service error" << *failure;
        co_return;
    }
    try {
        auto created = std::make_unique<ClashService>();
        co_await ServiceRegistry::putAsync(std::move(created));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // C++ does not allow co_await inside a catch block, so the error text is carried out of it and
    // the fallback is awaited here.
    if (failure) {
        qCCritical(lcCoreStarter).noquote() << "init clash service error" << *failure;
        co_await registerUnstarted();
    }
}

QCoro::Task<void> ProgramMainScreenSteps::startPanelService()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    std::optional<QString> failure;
    try {
        if (PanelService* plans = registry.find<PanelService>()) {
            co_await plans->init();
        } else {
            auto created = std::make_unique<PanelService>();
            co_await ServiceRegistry::putAsync(std::move(created));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The shop shows no plans then; the main screen still opens.
    if (failure)
        qCWarning(lcCoreStarter).noquote() << "the plan service did not start:" << *failure;
}
