#include "engine/runtime.h"

#include "log/logger.h"

namespace clash::engine {

Result<std::shared_ptr<Runtime>> Runtime::build(config::Profile profile,
                                                const std::filesystem::path& home)
{
    using R = Result<std::shared_ptr<Runtime>>;
    std::shared_ptr<Runtime> runtime(new Runtime());
    runtime->m_profile = std::move(profile);
    const auto& p = runtime->m_profile;

    auto proxies = group::ProxySet::build(p);
    if (!proxies)
        return R::failure(proxies.error());
    runtime->m_proxies = std::move(proxies.value());

    auto hosts = rules::HostsTable::build(p.hosts);
    if (!hosts)
        return R::failure(hosts.error());
    runtime->m_hosts = std::move(hosts.value());

    // The database is only needed for GEOIP rules; the rule engine says so.
    if (auto geo = rules::GeoIp::open(home / "Country.mmdb"))
        runtime->m_geo.emplace(std::move(geo.value()));
    auto engine = rules::RuleEngine::build(p.rules, runtime->m_geo ? &*runtime->m_geo : nullptr);
    if (!engine)
        return R::failure(engine.error());
    runtime->m_rules.emplace(std::move(engine.value()));

    for (const auto& rule : p.rules)
        if (!runtime->m_proxies->find(rule.target))
            return R::failure("rule '" + rule.text + "' names unknown '" + rule.target + "'");
    return runtime;
}

void Runtime::startHealthChecks(net::Executor executor)
{
    m_checker.start(std::move(executor), *m_proxies, shared_from_this());
}

void Runtime::stop()
{
    m_checker.stop();
}

} // namespace clash::engine
