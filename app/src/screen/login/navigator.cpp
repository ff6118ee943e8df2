#include "navigator.h"

#include "main/start_up.h"
#include "main/window_memory.h"
#include "platform/window_manager.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <exception>

Q_LOGGING_CATEGORY(lcNavigator, "corvel.navigator")

namespace {

void resizeWindow(QSize size, bool centre)
{
    if (!isDesktop())
        return;
    WindowManager& manager = WindowManager::instance();
    if (!manager.window())
        return;
    try {
        manager.setMinimumSize(size);
        manager.setSize(size);
        if (centre)
            manager.center();
    } catch (const std::exception& e) {
        qCWarning(lcNavigator) << "window resize failed:" << e.what();
    }
}

} // namespace

Navigator& Navigator::instance()
{
    static Navigator navigator;
    return navigator;
}

Navigator* Navigator::create(QQmlEngine*, QJSEngine*)
{
    Navigator* navigator = &instance();
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

void Navigator::applyLoginWindowSize()
{
    resizeWindow(QSize(400, 600), false);
}

void Navigator::applyMainWindowSize()
{
    resizeWindow(QSize(800, 500), true);
}

// The screen being left keeps the place the user gave its window, before
// the next screen's size replaces it.
void Navigator::leave(const QString& next)
{
    if (m_currentScreen == next)
        return;
    if (WindowMemory* memory = WindowMemory::current())
        memory->rememberNow();
}

void Navigator::showLogin()
{
    leave(QStringLiteral("login"));
    applyLoginWindowSize();
    enter(QStringLiteral("login"));
}

void Navigator::showMain()
{
    leave(QStringLiteral("main"));
    applyMainWindowSize();
    enter(QStringLiteral("main"));
}

void Navigator::enter(const QString& screen)
{
    qCInfo(lcNavigator).noquote() << "screen shown: " + screen;
    if (m_currentScreen != screen) {
        m_currentScreen = screen;
        Q_EMIT currentScreenChanged();
    }
    // Always asked for, also for the screen on show: a logout replaces the
    // main screen's stack even when the name does not change.
    Q_EMIT screenRequested(screen);
    // Where the user last left this screen's window, when the program keeps
    // track (desktop).
    if (WindowMemory* memory = WindowMemory::current())
        memory->restore(screen);
}

void Navigator::resetForTests()
{
    m_currentScreen = QStringLiteral("splash");
    Q_EMIT currentScreenChanged();
}
