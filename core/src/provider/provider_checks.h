#pragma once

#include "config/profile.h"
#include "group/proxy_set.h"
#include "net/asio_types.h"
#include "provider/proxy_provider.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace clash::provider {

// The nodes one provider put into a running profile, and the groups that
// hold any of them (told after each test, so url-test and fallback choose).
struct CheckTarget
{
    std::vector<outbound::Outbound*> nodes;
    std::vector<group::Group*> groups;
};

CheckTarget checkTarget(const std::string& provider, const config::Profile& profile,
                        const group::ProxySet& proxies);

// Tests every node of target through url, a bounded number at a time;
// completes when all have answered or timed out. keepAlive holds the owner of the nodes meanwhile.
net::awaitable<void> testNodes(CheckTarget target, std::string url,
                               std::shared_ptr<void> keepAlive);

// The periodic tests of the providers whose health-check is enabled, over
// the nodes of one runtime; stopped when that runtime is replaced.
class ProviderChecks
{
public:
    void start(net::Executor executor, const Providers& providers, const config::Profile& profile,
               const group::ProxySet& proxies, std::shared_ptr<void> keepAlive);
    void stop();

private:
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<asio::steady_timer>> m_timers;
};

} // namespace clash::provider
