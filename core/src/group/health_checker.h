#pragma once

#include "group/proxy_set.h"
#include "net/asio_types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace clash::group {

// Tests the members of url-test, fallback and load-balance groups at their
// interval (and once at start). A lazy group is only re-tested when a
// connection used it since the last round.
class HealthChecker
{
public:
    static constexpr std::chrono::milliseconds kProbeTimeout{5000};
    // Probes of one group in flight at once. Testing a panel's group of
    // 2,000 nodes all at once opened 2,000 sockets and name lookups in one
    // burst: past the usual limit of 1,024 open files, and it starved the
    // connections the user was making meanwhile.
    static constexpr size_t kParallelProbes = 64;

    // keepAlive holds whatever owns the groups for as long as a check runs.
    void start(net::Executor executor, const ProxySet& proxies, std::shared_ptr<void> keepAlive);
    void stop();

    // Probes every node through url, at most kParallelProbes at a time; each
    // delay goes into the node's history, then `tested` is called.
    static void probeAll(net::Executor executor, std::vector<Outbound*> nodes, std::string url,
                         std::function<void()> tested, std::shared_ptr<void> keepAlive);
    // Tests every member of group now, updating histories and the choice.
    static void testMembers(net::Executor executor, Group& group, const std::string& url,
                            std::shared_ptr<void> keepAlive);

private:
    using TimerPtr = std::shared_ptr<asio::steady_timer>;
    static net::awaitable<void> run(HealthCheckPlan plan, TimerPtr timer,
                                    std::shared_ptr<std::atomic<bool>> stopped,
                                    std::shared_ptr<void> keepAlive);

    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    std::vector<TimerPtr> m_timers;
};

} // namespace clash::group
