/*
 * Queues modal dialog requests and hands each caller its answer through a coroutine. show() makes
 * a request current or lines it up, then suspends until that request's own signal fires. choose()
 * and dismiss() both end in answer(), which moves the line forward before it reports the result.
 */
#include "ui/dialog_service.h"

#include "base/service_registry.h"

#include <QCoro/QCoroSignal>
#include <QJSEngine>

DialogService::DialogService(QObject* parent) : QObject(parent) {}

DialogService::~DialogService()
{
    // Waiting callers hold their requests, so the queued answers still reach them.
    if (m_current)
        Q_EMIT m_current->answered(-1);
    for (const auto& request : m_waiting)
        Q_EMIT request->answered(-1);
}

DialogService* DialogService::create(QQmlEngine*, QJSEngine*)
{
    auto* service = ServiceRegistry::instance().find<DialogService>();
    if (service)
        QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

QCoro::Task<int> DialogService::show(QString title, QString text, QStringList buttons)
{
    auto request = std::make_shared<detail::DialogRequest>(std::move(title), std::move(text),
                                                           std::move(buttons));
    // Listen before the request can be answered.
    auto answered = qCoro(request.get(), &detail::DialogRequest::answered);
    if (m_current)
        m_waiting.push_back(request);
    else
        m_current = request;
    // Sent for a queued request too, because the queued count has changed even though the visible
    // dialog has not.
    Q_EMIT dialogChanged();
    // Only the request (kept alive here) is touched after this point.
    const int index = co_await answered;
    co_return index;
}

void DialogService::choose(int index)
{
    // With two buttons, 0 and 1 are accepted while 2 leaves the dialog open; -1 is refused here
    // because it stands for a dismissal.
    if (m_current && index >= 0 && index < m_current->m_buttons.size())
        answer(index);
}

void DialogService::dismiss()
{
    if (m_current)
        answer(-1);
}

void DialogService::answer(int index)
{
    // Taking the request out of m_current before any signal means a slot that calls back in cannot
    // answer it twice; this local pointer keeps it alive until its signal is sent.
    const auto done = std::exchange(m_current, nullptr);
    if (!m_waiting.empty()) {
        m_current = m_waiting.front();
        m_waiting.pop_front();
    }
    Q_EMIT dialogChanged();
    Q_EMIT done->answered(index);
}

QString DialogService::title() const
{
    return m_current ? m_current->m_title : QString();
}

QString DialogService::text() const
{
    return m_current ? m_current->m_text : QString();
}

QStringList DialogService::buttons() const
{
    return m_current ? m_current->m_buttons : QStringList();
}
