/*
 * Turns a plan value into card texts and carries out a press on the card. The texts are computed
 * from the stored plan at each read, and one signal covers them all. A press starts a coroutine
 * that checks the plan id, waits for the panel address, opens the page and arranges the hint for
 * when its window closes. Missing data ends it with a log line and a toast.
 */
#include "plan_card_state.h"

#include "base/service_registry.h"
#include "constant/constant.h"
#include "plan_card_text.h"
#include "purchase_hint.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"
#include "webview/panel_page.h"
#include "webview/web_view_windows.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlanCard, "corvel.plan_card")

namespace {

void tellUser(const QString& text)
{
    // Without a registered toast service the message is dropped.
    if (auto* toasts = ServiceRegistry::instance().find<ToastService>())
        toasts->show(ClashTranslations::instance().translate(text));
}

} // namespace

PlanCardState::PlanCardState(QObject* parent) : QObject(parent) {}

void PlanCardState::setPlanValue(const QVariant& value)
{
    m_planValue = value;
    // Cleared first, so a value that is not a Plan leaves the card with empty texts rather than
    // the previous plan's.
    m_plan.reset();
    if (value.canConvert<Plan>())
        m_plan = value.value<Plan>();
    Q_EMIT planChanged();
}

QString PlanCardState::name() const
{
    return m_plan ? PlanCardText::of(*m_plan).name : QString();
}

QString PlanCardState::amount() const
{
    return m_plan ? PlanCardText::of(*m_plan).amount : QString();
}

QString PlanCardState::period() const
{
    return m_plan ? PlanCardText::of(*m_plan).period : QString();
}

QString PlanCardState::content() const
{
    return m_plan ? PlanCardText::of(*m_plan).content : QString();
}

// The card goes in as an argument, not a capture: parameters live in the coroutine frame, while
// captures would vanish with the temporary lambda at the first suspension.
void PlanCardState::_onPressed()
{
    // Started from a view: nothing awaits it, so it catches its own failures.
    [](PlanCardState* card) -> QCoro::Task<void> {
        try {
            co_await card->_launchDesktopWebView();
        } catch (const std::exception& error) {
            qCWarning(lcPlanCard) << "purchase page not opened:" << error.what();
        }
    }(this);
}

QCoro::Task<std::optional<QString>> PlanCardState::getPlanUrl(qint64 id)
{
    auto lookup = Constant::getApiUrl();
    const std::optional<QString> api = co_await lookup;
    if (!api)
        co_return std::nullopt;
    const QString url = *api + QStringLiteral("/#/plan/") + QString::number(id);
    co_return url;
}

QCoro::Task<void> PlanCardState::_launchDesktopWebView()
{
    // Everything needed is copied first: the card may be gone after the wait.
    if (!m_plan || !m_plan->id) {
        qCWarning(lcPlanCard) << "a plan without an id cannot be bought";
        tellUser(QStringLiteral("该套餐暂时无法购买"));
        co_return;
    }
    const qint64 id = *m_plan->id;
    auto lookup = getPlanUrl(id);
    const std::optional<QString> url = co_await lookup;
    if (!url) {
        qCWarning(lcPlanCard) << "no panel address for the purchase page of plan" << id;
        tellUser(QStringLiteral("无法获取购买页面地址，请稍后重试"));
        co_return;
    }
    QQuickWindow* window = openPanelPage(*url);
    // Without a window there is no closing to wait for, so no hint follows.
    if (window)
        remindAfterClosing(WebViewWindows::instance(), window);
}
