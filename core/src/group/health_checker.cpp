#include "group/health_checker.h"

#include "outbound/delay_probe.h"

#include <algorithm>

namespace clash::group {

namespace {

using Members = std::shared_ptr<const std::vector<Outbound*>>;

// Tests members one after another, taking the next untested one from the
// shared counter, so that a few of these cover a group of any size.
net::awaitable<void> testInTurn(Members members, std::shared_ptr<std::atomic<size_t>> next,
                                Group* owner, std::string url, std::shared_ptr<void> keepAlive)
{
    for (size_t i = (*next)++; i < members->size(); i = (*next)++) {
        Outbound* node = (*members)[i];
        const int delay = co_await outbound::measureDelay(*node, url, HealthChecker::kProbeTimeout);
        node->history().add(delay);
        owner->membersTested();
    }
    (void)keepAlive;
}

} // namespace

void HealthChecker::testMembers(net::Executor executor, Group& group, const std::string& url,
                                std::shared_ptr<void> keepAlive)
{
    auto members = std::make_shared<const std::vector<Outbound*>>(group.members());
    auto next = std::make_shared<std::atomic<size_t>>(0);
    const size_t workers = std::min(members->size(), kParallelProbes);
    for (size_t i = 0; i < workers; ++i)
        asio::co_spawn(executor, testInTurn(members, next, &group, url, keepAlive), asio::detached);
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
