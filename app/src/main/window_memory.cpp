/*
 * Keeps one window rectangle per screen as text in the preference store. rememberNow() writes it
 * under the screen the navigator names at that moment, so it has to run before the navigator moves
 * on. restore() reads it back, drops it if it is malformed or out of reach, and applies it. Both
 * first call watch(), so a hide of the present window is also recorded.
 */
#include "main/window_memory.h"

#include "base/preference_store.h"
#include "platform/window_manager.h"
#include "screen/login/navigator.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

Q_LOGGING_CATEGORY(lcWindowMemory, "corvel.window_memory")

namespace {

WindowMemory* s_current = nullptr;

bool remembers(const QString& screen)
{
    return screen == QLatin1String("login") || screen == QLatin1String("main");
}

QString toText(const QRect& rect)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// The inverse of toText(): "100,50,400,600" gives x 100, y 50, width 400, height 600. Empty text,
// as for a screen never stored, splits into one part and gives nothing; so does a width or height
// below 1.
std::optional<QRect> fromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect rect(values[0], values[1], values[2], values[3]);
    return rect.isValid() ? std::optional(rect) : std::nullopt;
}

// The top of the window (where it is grabbed) must lie on some monitor.
bool reachable(const QRect& rect)
{
    // With one monitor of 1920 by 1080, a window at x 1900 still counts, as its grip starts on the
    // screen. One at y -50 does not: the grip ends above the edge, even if the lower part would
    // show.
    const QRect grip(rect.topLeft(), QSize(qMin(rect.width(), 120), 40));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(grip))
            return true;
    return false;
}

} // namespace

WindowMemory::WindowMemory(QObject* parent) : QObject(parent)
{
    s_current = this;
}

WindowMemory::~WindowMemory()
{
    // A newer instance may have taken the place already and must not be cleared.
    if (s_current == this)
        s_current = nullptr;
}

WindowMemory* WindowMemory::current()
{
    return s_current;
}

QString WindowMemory::preferenceKey(const QString& screen)
{
    return QStringLiteral("window_geometry_") + screen;
}

std::optional<QRect> WindowMemory::remembered(const QString& screen) const
{
    const PreferenceStore* store = PreferenceStore::instance();
    if (!store || !remembers(screen))
        return std::nullopt;
    const auto rect = fromText(store->getString(preferenceKey(screen)).value_or(QString()));
    if (!rect || !reachable(*rect))
        return std::nullopt;
    return rect;
}

void WindowMemory::restore(const QString& screen)
{
    watch(WindowManager::instance().window());
    const auto rect = remembered(screen);
    if (!m_window || !rect)
        return;
    // Never below the screen's minimum.
    const QSize size = rect->size().expandedTo(m_window->minimumSize());
    // A stored 300 by 700 under a minimum of 400 by 600 becomes 400 by 700; the top left corner
    // stays.
    m_window->setGeometry(QRect(rect->topLeft(), size));
}

void WindowMemory::watch(QWindow* window)
{
    if (!window || window == m_window)
        return;
    // Otherwise hiding the old window would store the new window's place.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    // Hidden to the tray or on the way out: the place it was left at.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            rememberNow();
    });
}

void WindowMemory::rememberNow()
{
    watch(WindowManager::instance().window());
    PreferenceStore* store = PreferenceStore::instance();
    const QString screen = Navigator::instance().currentScreen();
    // Full screen is left out too, as any state but the plain one is.
    if (!store || !m_window || !remembers(screen) || m_window->windowStates() != Qt::WindowNoState)
        return;
    // Not awaited: memory holds the value at once, the file follows.
    store->setString(preferenceKey(screen), toText(m_window->geometry()));
}
