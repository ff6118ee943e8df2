#include "group/health_checker.h"

#include "outbound/delay_probe.h"

namespace clash::group {

void HealthChecker::testMembers(net::Executor executor, Group& group, const std::string& url,
                                std::shared_ptr<void> keepAlive)
{
    for (Outbound* member : group.members()) {
        asio::co_spawn(
            executor,
            [](Outbound* node, Group* owner, std::string target,
               std::shared_ptr<void> alive) -> net::awaitable<void> {
                const int delay = co_await outbound::measureDelay(*node, target, kProbeTimeout);
                node->history().add(delay);
                owner->membersTested();
                (void)alive;
            }(member, &group, url, keepAlive),
            asio::detached);
    }
}

void HealthChecker::start(net::Executor executor, const ProxySet& proxies,
                          std::shared_ptr<void> keepAlive)
{
    for (const auto& plan : proxies.healthChecks()) {
        m_timers.push_back(std::make_shared<asio::steady_timer>(executor));
        asio::co_spawn(executor, run(plan, m_timers.back(), m_stopped, keepAlive), asio::detached);
    }
}

void HealthChecker::stop()
{
    m_stopped->store(true);
    for (const auto& timer : m_timers)
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

net::awaitable<void> HealthChecker::run(HealthCheckPlan plan, TimerPtr timer,
                                        std::shared_ptr<std::atomic<bool>> stopped,
                                        std::shared_ptr<void> keepAlive)
{
    const auto executor = co_await asio::this_coro::executor;
    bool first = true;
    while (!stopped->load()) {
        if (first || !plan.lazy || plan.group->takeUsed())
            testMembers(executor, *plan.group, plan.url, keepAlive);
        first = false;
        if (plan.intervalSeconds == 0)
            break;
        timer->expires_after(std::chrono::seconds(plan.intervalSeconds));
        co_await timer->async_wait(net::kNoThrow);
    }
}

} // namespace clash::group
