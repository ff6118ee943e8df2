/*
 * Holds the providers of the running profile and swaps them when a new one is applied. prepare
 * builds the next list without touching the current one, commit makes it current and starts its
 * refreshes, and restartChecks then ties health checks to the nodes built from it. m_mutex guards
 * the list and its source profile, while the hook has its own mutex for the change handler.
 */
#include "provider/provider_service.h"

#include <algorithm>

namespace clash::provider {

ProviderService::~ProviderService()
{
    stop();
}

void ProviderService::setOnChange(std::function<void()> onChange)
{
    std::lock_guard lock(m_hook->mutex);
    m_hook->onChange = std::move(onChange);
}

Providers ProviderService::prepare(const config::Profile& profile,
                                   const std::filesystem::path& home,
                                   config::LoadReport& report) const
{
    const Providers running = current();
    Providers providers;
    for (const auto& wanted : profile.proxyProviders) {
        // A download keeps its list and timer; a file is read again, as the
        // user may have changed it.
        const auto same = std::find_if(running.begin(), running.end(), [&](const auto& p) {
            // Any difference in the settings means a new provider; only an equal http one is
            // carried over.
            return p->isHttp() && p->config() == wanted;
        });
        if (same != running.end()) {
            providers.push_back(*same);
            continue;
        }
        auto provider = ProxyProvider::make(wanted, home);
        provider->loadFile(report);
        providers.push_back(std::move(provider));
    }
    return providers;
}

void ProviderService::commit(Providers providers, std::shared_ptr<const config::Profile> source,
                             net::Executor executor)
{
    Providers retired;
    {
        // Only the swap happens under the lock; the retired providers are stopped after it is
        // released.
        std::lock_guard lock(m_mutex);
        for (const auto& old : m_current) {
            if (std::find(providers.begin(), providers.end(), old) == providers.end())
                retired.push_back(old);
        }
        m_current = providers;
        m_source = std::move(source);
    }
    for (const auto& old : retired)
        old->stop();
    // The handler is reached through the hook, so that stop() can cut it off.
    std::weak_ptr<Hook> hook = m_hook;
    for (const auto& provider : providers) {
        provider->startRefresh(executor, [hook] {
            if (auto alive = hook.lock()) {
                // The handler runs with the hook locked, so a stop() on another thread waits for
                // it to return.
                std::lock_guard lock(alive->mutex);
                if (alive->onChange)
                    alive->onChange();
            }
        });
    }
}

void ProviderService::restartChecks(net::Executor executor, const config::Profile& profile,
                                    const group::ProxySet& proxies, std::shared_ptr<void> keepAlive)
{
    // The old loops are stopped first, so that two sets of tests do not go on side by side.
    m_checks.stop();
    m_checks.start(std::move(executor), current(), profile, proxies, std::move(keepAlive));
}

Providers ProviderService::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

std::shared_ptr<ProxyProvider> ProviderService::find(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& provider : m_current) {
        if (provider->config().name == name)
            return provider;
    }
    return nullptr;
}

std::shared_ptr<const config::Profile> ProviderService::source() const
{
    std::lock_guard lock(m_mutex);
    return m_source;
}

void ProviderService::stop()
{
    {
        // The handler is cleared first, so no change is announced while the rest is taken down.
        // Later commits stay silent until setOnChange is called again.
        std::lock_guard lock(m_hook->mutex);
        m_hook->onChange = nullptr;
    }
    m_checks.stop();
    Providers running;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the list under the lock, and the providers are stopped outside it. A
        // second call finds nothing left to stop.
        running.swap(m_current);
        m_source.reset();
    }
    for (const auto& provider : running)
        provider->stop();
}

} // namespace clash::provider
