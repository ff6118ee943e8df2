/*
 * Runs health checks over the nodes that providers brought in. For each provider with checks
 * enabled, ProviderChecks::start gathers a CheckTarget and spawns a checkLoop, which alternates
 * between testNodes and a timer. The loops of one start share a stop flag, and each has its own
 * timer, so stop can both mark them ended and wake those that sleep.
 */
#include "provider/provider_checks.h"

#include "group/health_checker.h"

#include <algorithm>
#include <unordered_set>

namespace clash::provider {
namespace {

using TimerPtr = std::shared_ptr<asio::steady_timer>;

net::awaitable<void> checkLoop(CheckTarget target, std::string url, std::chrono::seconds interval,
                               TimerPtr timer, std::shared_ptr<std::atomic<bool>> stopped,
                               std::shared_ptr<void> keepAlive)
{
    while (!stopped->load()) {
        co_await testNodes(target, url, keepAlive);
        // An interval of 0 means a single test. The flag is read again because a stop during the
        // test finds no timer wait to cancel.
        if (interval.count() == 0 || stopped->load())
            break;
        timer->expires_after(interval);
        co_await timer->async_wait(net::kNoThrow);
    }
}

} // namespace

CheckTarget checkTarget(const std::string& provider, const config::Profile& profile,
                        const group::ProxySet& proxies)
{
    CheckTarget target;
    for (const auto& proxy : profile.proxies) {
        if (proxy.provider != provider)
            continue;
        // A profile entry that has no node in the built set is skipped.
        if (auto* node = proxies.find(proxy.name))
            target.nodes.push_back(node);
    }
    const std::unordered_set<const outbound::Outbound*> nodes(target.nodes.begin(),
                                                              target.nodes.end());
    for (auto* outbound : proxies.ordered()) {
        if (!outbound->isGroup())
            continue;
        auto* group = static_cast<group::Group*>(outbound);
        const auto& members = group->members();
        // Only direct members count: a group that reaches these nodes through another group is not
        // listed.
        if (std::any_of(members.begin(), members.end(), [&](auto* m) { return nodes.count(m); }))
            target.groups.push_back(group);
    }
    return target;
}

net::awaitable<void> testNodes(CheckTarget target, std::string url, std::shared_ptr<void> keepAlive)
{
    // With no nodes, no callback would ever count down, and the wait below would not end.
    if (target.nodes.empty())
        co_return;
    const auto executor = co_await asio::this_coro::executor;
    // The timer serves as a signal: set to the far future, it ends its wait only when the last
    // callback moves its expiry into the past.
    auto done =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto left = std::make_shared<std::atomic<size_t>>(target.nodes.size());
    auto tested = [groups = std::move(target.groups), left, done] {
        // Groups are told before the count drops, so they have heard of every result by the time
        // testNodes completes.
        for (auto* owner : groups)
            owner->membersTested();
        if (--*left == 0) // an expired timer also ends a wait that has not begun yet
            asio::post(done->get_executor(),
                       [done] { done->expires_at(asio::steady_timer::time_point::min()); });
    };
    group::HealthChecker::probeAll(executor, std::move(target.nodes), std::move(url),
                                   std::move(tested), std::move(keepAlive));
    co_await done->async_wait(net::kNoThrow);
}

void ProviderChecks::start(net::Executor executor, const Providers& providers,
                           const config::Profile& profile, const group::ProxySet& proxies,
                           std::shared_ptr<void> keepAlive)
{
    for (const auto& provider : providers) {
        const auto& check = provider->config().healthCheck;
        if (!check.enable)
            continue;
        m_timers.push_back(std::make_shared<asio::steady_timer>(executor));
        asio::co_spawn(executor,
                       checkLoop(checkTarget(provider->config().name, profile, proxies), check.url,
                                 std::chrono::seconds(check.intervalSeconds), m_timers.back(),
                                 m_stopped, keepAlive),
                       asio::detached);
    }
}

void ProviderChecks::stop()
{
    m_stopped->store(true);
    // Each posted handler shares ownership of its timer, which therefore outlives the clearing of
    // the list below.
    for (const auto& timer : m_timers)
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    m_timers.clear();
    // Old loops keep the flag that was set; a fresh one lets a later start run.
    m_stopped = std::make_shared<std::atomic<bool>>(false);
}

} // namespace clash::provider
