/*
 * Measures the delay of group members, once or at intervals. Each plan gets its own timer and
 * coroutine, which launches rounds of probes; a round is shared by a few workers that record
 * results in each node's history and then notify the group. The coroutines are detached, so
 * whatever they point to is kept alive by keepAlive.
 */
#include "group/health_checker.h"

#include "outbound/delay_probe.h"

#include <algorithm>
#include <functional>

namespace clash::group {

namespace {

// One round of probes, shared by the workers that run it.
struct ProbeRound
{
    std::vector<Outbound*> nodes;
    std::string url;
    std::function<void()> tested;
    std::atomic<size_t> next = 0;
};

// Tests nodes one after another, taking the next untested one from the
// shared counter, so that a few of these cover a list of any size.
net::awaitable<void> testInTurn(std::shared_ptr<ProbeRound> round, std::shared_ptr<void> keepAlive)
{
    // Each index goes to one worker, as the increment is atomic. Workers stop at the first index
    // past the end: three nodes and two workers leave the counter at 5.
    for (size_t i = round->next++; i < round->nodes.size(); i = round->next++) {
        Outbound* node = round->nodes[i];
        node->history().add(
            co_await outbound::measureDelay(*node, round->url, HealthChecker::kProbeTimeout));
        // Called after the result is in the history, so the group sees it when it reacts.
        round->tested();
    }
    (void)keepAlive;
}

} // namespace

void HealthChecker::probeAll(net::Executor executor, std::vector<Outbound*> nodes, std::string url,
                             std::function<void()> tested, std::shared_ptr<void> keepAlive)
{
    auto round = std::make_shared<ProbeRound>();
    round->nodes = std::move(nodes);
    round->url = std::move(url);
    round->tested = std::move(tested);
    // An empty list starts no worker, and tested is then never called.
    const size_t workers = std::min(round->nodes.size(), kParallelProbes);
    for (size_t i = 0; i < workers; ++i)
        asio::co_spawn(executor, testInTurn(round, keepAlive), asio::detached);
}

void HealthChecker::testMembers(net::Executor executor, Group& group, const std::string& url,
                                std::shared_ptr<void> keepAlive)
{
    // The callback holds a bare pointer to the group, so keepAlive must own the group for as long
    // as the probes run.
    probeAll(
        executor, group.members(), url, [owner = &group] { owner->membersTested(); },
        std::move(keepAlive));
}

void HealthChecker::start(net::Executor executor, const ProxySet& proxies,
                          std::shared_ptr<void> keepAlive)
{
    for (const auto& plan : proxies.healthChecks()) {
        m_timers.push_back(std::make_shared<asio::steady_timer>(executor));
        asio::co_spawn(executor, run(plan, m_timers.back(), m_stopped, keepAlive), asio::detached);
    }
}

// Runtime passes itself as keepAlive, so a repeating check holds the runtime until this is called.
// Waiting loops are woken by the cancel and then see the flag.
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
        // The first round always runs. Later ones of a lazy plan need a connection since the
        // previous check, and takeUsed clears that mark as it reads it. The call only launches the
        // probes and does not wait for them.
        if (first || !plan.lazy || plan.group->takeUsed())
            testMembers(executor, *plan.group, plan.url, keepAlive);
        first = false;
        // An interval of zero means a single round.
        if (plan.intervalSeconds == 0)
            break;
        timer->expires_after(std::chrono::seconds(plan.intervalSeconds));
        co_await timer->async_wait(net::kNoThrow);
    }
}

} // namespace clash::group
