/*
 * Counts nested requests for a loading indicator and signals only when the count moves between
 * zero and non-zero, so going from 1 to 2 is silent.
 */
#include "ui/loading_service.h"

#include "base/service_registry.h"

#include <QJSEngine>

LoadingService::LoadingService(QObject* parent) : QObject(parent) {}

LoadingService* LoadingService::create(QQmlEngine*, QJSEngine*)
{
    auto* service = ServiceRegistry::instance().find<LoadingService>();
    if (service)
        QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

bool LoadingService::show()
{
    if (!m_screenPresent)
        return false;
    setDepth(m_depth + 1);
    return true;
}

void LoadingService::hide()
{
    if (m_depth > 0)
        setDepth(m_depth - 1);
}

void LoadingService::setScreenPresent(bool present)
{
    if (present == m_screenPresent)
        return;
    // Set before the depth is cleared, so a visibleChanged handler that calls show() is already
    // refused. Losing the screen at depth 2 gives one visibleChanged, and later hide() calls stop
    // at zero.
    m_screenPresent = present;
    if (!present)
        setDepth(0);
    Q_EMIT screenPresentChanged();
}

void LoadingService::setDepth(int depth)
{
    const bool wasVisible = isVisible();
    m_depth = depth;
    if (wasVisible != isVisible())
        Q_EMIT visibleChanged();
}
