/*
 * Controls the one application window handed over through attach() and filters its events to catch
 * close requests. While closing is prevented, both a close event and a call to close() end in
 * notifyClose(), which tells the listeners. The window is not owned: the guarded pointer turns
 * null when it is destroyed, and requireWindow() then makes the window actions throw.
 */
#include "platform/window_manager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <stdexcept>

namespace {

// Set while the process-wide manager exists (see TrayListener).
WindowManager* s_windowManager = nullptr;

} // namespace

WindowListener::~WindowListener()
{
    if (s_windowManager)
        s_windowManager->removeListener(this);
}

WindowManager& WindowManager::instance()
{
    static WindowManager manager;
    s_windowManager = &manager;
    return manager;
}

WindowManager::~WindowManager()
{
    s_windowManager = nullptr;
}

void WindowManager::attach(QQuickWindow* window)
{
    // The filter leaves the old window first, so that its close events no longer reach this
    // manager. Passing null just detaches.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void WindowManager::addListener(WindowListener* listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void WindowManager::removeListener(WindowListener* listener)
{
    m_listeners.removeAll(listener);
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        // Ignoring the event refuses the close, and returning true keeps it from the window's own
        // handler.
        event->ignore();
        notifyClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowManager::notifyClose()
{
    // Listeners may come and go while one of them runs.
    const QList<WindowListener*> listeners = m_listeners;
    for (WindowListener* listener : listeners)
        if (m_listeners.contains(listener))
            listener->onWindowClose();
}

void WindowManager::close()
{
    // This path sends no close event and works without a window. With prevention off, the close
    // event passes through eventFilter() unhindered.
    if (m_preventClose) {
        notifyClose();
        return;
    }
    requireWindow().close();
}

void WindowManager::startDragging()
{
    // The result is dropped, so where the platform offers no system move, nothing happens.
    requireWindow().startSystemMove();
}

QQuickWindow& WindowManager::requireWindow() const
{
    if (!m_window)
        throw std::runtime_error("no application window");
    return *m_window;
}

void WindowManager::setSize(QSize size)
{
    // The size is that of the content, without the window frame.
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
    // Centres the window including its frame in the area left free by task bars. With a free area
    // of 1920x1040 at (0, 0) and a frame of 800x600, the centre is (959, 519) and the frame's top
    // left becomes (560, 220).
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

void WindowManager::minimize()
{
    requireWindow().showMinimized();
}

void WindowManager::bringToFront()
{
    QQuickWindow& window = requireWindow();
    // Clears just the minimised flag, so a window that was also maximised comes back maximised.
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    // Shown before raising and activating, because a hidden window cannot take the keyboard.
    window.show();
    window.raise();
    window.requestActivate();
}

void WindowManager::leaveSpecialStates()
{
    QQuickWindow& window = requireWindow();
    // A window in none of these states is left alone.
    if (window.windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowStates(Qt::WindowNoState);
}

void WindowManager::setTransparentBackground()
{
    requireWindow().setColor(Qt::transparent);
}
