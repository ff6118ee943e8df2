#pragma once

#include "config/load_report.h"
#include "config/profile.h"
#include "group/proxy_set.h"
#include "provider/provider_checks.h"
#include "provider/proxy_provider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace clash::provider {

// The proxy providers of the running profile. Loading a profile never waits
// for the network: providers start from their files, and an http provider
// whose cache is missing or stale downloads in the background; every change
// of a list calls the change handler, which builds the profile again.
// Http providers whose settings did not change keep their lists and timers
// across profile loads. Thread-safe.
class ProviderService
{
public:
    ~ProviderService();

    // What runs after a provider's list changed (on a pool thread). Set once,
    // before the first load; cleared by stop().
    void setOnChange(std::function<void()> onChange);

    // The providers profile names, each read from its file; running http
    // providers with the same settings are reused as they are. No network.
    Providers prepare(const config::Profile& profile, const std::filesystem::path& home,
                      config::LoadReport& report) const;

    // Makes providers the running ones once their profile runs: others stop,
    // http providers start refreshing. source is that profile as written
    // (before addProviderNodes), kept to build it again on a change.
    void commit(Providers providers, std::shared_ptr<const config::Profile> source,
                net::Executor executor);

    // Restarts the health checks over the nodes of a newly applied runtime.
    void restartChecks(net::Executor executor, const config::Profile& profile,
                       const group::ProxySet& proxies, std::shared_ptr<void> keepAlive);

    Providers current() const;
    std::shared_ptr<ProxyProvider> find(std::string_view name) const;
    std::shared_ptr<const config::Profile> source() const;
    void stop();

private:
    struct Hook
    {
        std::mutex mutex;
        std::function<void()> onChange;
    };

    mutable std::mutex m_mutex;
    Providers m_current;
    std::shared_ptr<const config::Profile> m_source;
    std::shared_ptr<Hook> m_hook = std::make_shared<Hook>();
    ProviderChecks m_checks;
};

} // namespace clash::provider
