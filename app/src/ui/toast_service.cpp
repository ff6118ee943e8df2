/*
 * Keeps a short list of timed messages for the screen. show() appends a numbered toast and starts
 * its timer, and expire() later removes it by that number. Losing the screen empties the list
 * through dismissAll().
 */
#include "ui/toast_service.h"

#include "base/service_registry.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcToast, "corvel.toast_service")

void showToast(const QString& text)
{
    if (auto* toasts = ServiceRegistry::instance().find<ToastService>())
        toasts->show(text);
}

ToastService::ToastService(QObject* parent) : QObject(parent) {}

ToastService* ToastService::create(QQmlEngine*, QJSEngine*)
{
    auto* service = ServiceRegistry::instance().find<ToastService>();
    if (service)
        QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

bool ToastService::show(const QString& text, int durationMs)
{
    if (!m_screenPresent || text.isEmpty()) {
        qCDebug(lcToast).noquote() << "toast not shown (no screen or empty):" << text;
        return false;
    }
    const quint64 id = m_nextId++;
    m_toasts.append({id, text});
    // With three toasts on show, a fourth pushes out the oldest; its timer is not cancelled.
    while (m_toasts.size() > kMaxShown)
        m_toasts.removeFirst();
    // A negative duration counts as 0, so the toast goes once the event loop runs the timer. With
    // this as the context object, nothing fires after the service is destroyed.
    QTimer::singleShot(std::max(durationMs, 0), this, [this, id] { expire(id); });
    Q_EMIT toastsChanged();
    return true;
}

void ToastService::dismissAll()
{
    if (m_toasts.isEmpty())
        return;
    m_toasts.clear();
    Q_EMIT toastsChanged();
}

QStringList ToastService::toasts() const
{
    QStringList texts;
    texts.reserve(m_toasts.size());
    for (const Toast& toast : m_toasts)
        texts << toast.text;
    return texts;
}

void ToastService::setScreenPresent(bool present)
{
    if (present == m_screenPresent)
        return;
    m_screenPresent = present;
    if (!present)
        dismissAll();
    Q_EMIT screenPresentChanged();
}

void ToastService::expire(quint64 id)
{
    // Ids are not reused, so a late timer for a toast already pushed out or cleared matches
    // nothing and sends no signal.
    const auto removed = m_toasts.removeIf([id](const Toast& toast) { return toast.id == id; });
    if (removed > 0)
        Q_EMIT toastsChanged();
}
