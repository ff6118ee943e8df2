/*
 * Ties proxy providers to the running profile and reports on them as JSON. On a load,
 * providerSource keeps a copy of the profile, attachProviders adds the provider nodes, and
 * commitProviders makes both current once the built runtime is running. When an update brings
 * changes, reapplyProviders starts again from that copy, adds the new nodes, builds and applies.
 * The JSON views read the nodes through Engine::proxy.
 */
#include "config/text_util.h"
#include "engine/engine.h"
#include "engine/iso_time.h"
#include "log/logger.h"
#include "provider/provider_members.h"

namespace clash::engine {
namespace {

using Json = nlohmann::ordered_json;

// Dashboards list the profile's own nodes as a provider of this name.
constexpr std::string_view kDefaultProvider = "default";

Json providerEntry(const Engine& engine, std::string_view name, std::string_view vehicle,
                   const std::vector<std::string>& nodes)
{
    Json proxies = Json::array();
    for (const auto& node : nodes) {
        // Engine::proxy looks at the runtime current at that moment, which may be newer than the
        // one the names came from; a name it no longer knows is left out.
        if (auto entry = engine.proxy(node))
            proxies.push_back(std::move(*entry));
    }
    return {{"name", name},
            {"type", "Proxy"},
            {"vehicleType", vehicle},
            {"proxies", std::move(proxies)}};
}

std::vector<std::string> nodesFrom(const config::Profile& profile, std::string_view provider)
{
    std::vector<std::string> names;
    for (const auto& proxy : profile.proxies) {
        if (proxy.provider == provider)
            names.push_back(proxy.name);
    }
    return names;
}

} // namespace

// Call it before attachProviders: reapplyProviders adds the provider nodes to this copy again, so
// it must not hold them yet. Returns null when the profile has no providers, and reapplyProviders
// then does nothing.
std::shared_ptr<const config::Profile> Engine::providerSource(config::Profile& profile)
{
    if (profile.proxyProviders.empty())
        return nullptr;
    // A large rule list is not kept twice for the providers' sake.
    auto rules = std::move(profile.rules);
    auto ruleTexts = std::move(profile.ruleTexts);
    auto report = std::move(profile.report);
    // The three members moved out above are empty in this copy and go back into the profile right
    // after. reapplyProviders takes the rules from the running runtime instead.
    auto source = std::make_shared<const config::Profile>(profile);
    profile.rules = std::move(rules);
    profile.ruleTexts = std::move(ruleTexts);
    profile.report = std::move(report);
    return source;
}

// Changes the profile in place by adding the nodes. The returned set is not in use until
// commitProviders hands it to m_providers.
provider::Providers Engine::attachProviders(config::Profile& profile) const
{
    provider::Providers providers;
    if (!profile.proxyProviders.empty())
        providers = m_providers.prepare(profile, home(), profile.report);
    // Without providers too: "include-all" gathers the profile's own nodes.
    provider::addProviderNodes(profile, providers);
    return providers;
}

void Engine::commitProviders(ProviderLoad load, const std::shared_ptr<Runtime>& built)
{
    // Compares pointers, so this must run after apply() with the very runtime that was applied.
    if (runtime() != built)
        return; // not applied: what ran before keeps its providers
    const auto executor = m_pool->main().get_executor();
    m_providers.commit(std::move(load.providers), std::move(load.source), executor);
    m_providers.restartChecks(executor, built->profile(), built->proxies(), built);
}

void Engine::reapplyProviders()
{
    // Held from reading the source to the commit, so two providers that update together are
    // rebuilt one after the other and neither works from a runtime the other is replacing.
    std::lock_guard load(m_loadMutex);
    const auto source = m_providers.source();
    const auto running = runtime();
    if (!source || !running)
        return;
    // Nodes are added to a copy, so the source stays free of them for the next update.
    config::Profile profile = *source;
    profile.rules = running->ruleLines(); // views into `running`, held until the end
    provider::addProviderNodes(profile, m_providers.current());
    config::LoadReport report;
    auto built = Runtime::build(std::move(profile), home(), report);
    for (const auto& warning : report.warnings)
        log::warning(warning);
    if (!built) {
        log::error("proxy providers updated, but the profile no longer builds: " + built.error() +
                   "; the running profile stays");
        return;
    }
    log::info("proxy providers updated: profile built again");
    apply(built.value(), Reapply::SameProfile);
    commitProviders({source, m_providers.current()}, built.value());
}

Json Engine::proxyProviders() const
{
    Json providers = Json::object();
    auto current = runtime();
    if (!current)
        return {{"providers", std::move(providers)}};
    const config::Profile& profile = current->profile();
    for (const auto& provider : m_providers.current()) {
        if (auto entry = proxyProvider(provider->config().name))
            providers[provider->config().name] = std::move(*entry);
    }
    // A provider that is itself named "default" keeps its entry; the profile's own nodes are then
    // not listed here.
    if (!providers.contains(std::string(kDefaultProvider)))
        providers[std::string(kDefaultProvider)] =
            providerEntry(*this, kDefaultProvider, "Compatible", nodesFrom(profile, ""));
    return {{"providers", std::move(providers)}};
}

std::optional<Json> Engine::proxyProvider(std::string_view name) const
{
    auto current = runtime();
    const auto provider = m_providers.find(name);
    if (!current || !provider)
        return std::nullopt;
    const auto& config = provider->config();
    Json entry = providerEntry(*this, name, provider->isHttp() ? "HTTP" : "File",
                               nodesFrom(current->profile(), name));
    const auto updatedAt = provider->snapshot().updatedAt;
    // A time of zero counts as no update yet, and the field is left out instead of showing 1970.
    if (updatedAt.time_since_epoch().count() != 0)
        entry["updatedAt"] = isoTime(updatedAt);
    if (config.healthCheck.enable)
        entry["testUrl"] = config.healthCheck.url;
    return entry;
}

// The name is taken by value so that it lives in the coroutine and is still there for the messages
// after the wait.
net::awaitable<Status> Engine::updateProvider(std::string name)
{
    const auto provider = m_providers.find(name);
    if (!provider)
        co_return Status::failure("proxy provider " + config::quotedText(name) + " does not exist");
    const auto changed = co_await provider->update();
    if (!changed) {
        log::warning("proxy provider " + config::quotedText(name) +
                     " not updated: " + changed.error());
        co_return Status::failure(changed.error());
    }
    // Without a change in the provider, the running profile is not built again.
    if (changed.value())
        reapplyProviders();
    co_return std::monostate{};
}

net::awaitable<Status> Engine::healthCheckProvider(std::string name)
{
    const auto provider = m_providers.find(name);
    auto current = runtime();
    if (!provider || !current)
        co_return Status::failure("proxy provider " + config::quotedText(name) + " does not exist");
    const std::string& url = provider->config().healthCheck.url;
    if (url.empty())
        co_return Status::failure("proxy provider " + config::quotedText(name) +
                                  " has no health-check url");
    // `current` keeps the runtime and the proxies under test alive through the wait, even if
    // another profile is applied meanwhile.
    co_await provider::testNodes(
        provider::checkTarget(name, current->profile(), current->proxies()), url, current);
    co_return std::monostate{};
}

} // namespace clash::engine
