#include "platform/window_manager.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <stdexcept>

WindowManager& WindowManager::instance()
{
    static WindowManager manager;
    return manager;
}

void WindowManager::attach(QQuickWindow* window)
{
    m_window = window;
}

QQuickWindow& WindowManager::requireWindow() const
{
    if (!m_window)
        throw std::runtime_error("no application window");
    return *m_window;
}

void WindowManager::setSize(QSize size)
{
    requireWindow().resize(size);
}

void WindowManager::setMinimumSize(QSize size)
{
    requireWindow().setMinimumSize(size);
}

void WindowManager::center()
{
    QQuickWindow& window = requireWindow();
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.setFramePosition(frame.topLeft());
}

void WindowManager::show()
{
    requireWindow().show();
}

void WindowManager::hide()
{
    requireWindow().hide();
}

void WindowManager::leaveSpecialStates()
{
    QQuickWindow& window = requireWindow();
    if (window.windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowStates(Qt::WindowNoState);
}

void WindowManager::setTransparentBackground()
{
    requireWindow().setColor(Qt::transparent);
}
