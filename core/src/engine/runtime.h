#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "group/health_checker.h"
#include "group/proxy_set.h"
#include "rules/geoip.h"
#include "rules/hosts_table.h"
#include "rules/rule_engine.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace clash::engine {

// Everything built from one profile: outbounds, groups, rules and hosts.
// Connections hold it by shared_ptr, so a profile swap lets them finish on
// the runtime they started with.
class Runtime : public std::enable_shared_from_this<Runtime>
{
public:
    // home holds "Country.mmdb" for GEOIP rules. Whatever the outcome,
    // `report` ends up with every problem of reading and building: building
    // adds the nodes it leaves out, and fails on errors.
    static Result<std::shared_ptr<Runtime>>
    build(config::Profile profile, const std::filesystem::path& home, config::LoadReport& report);

    // The profile as read, except its rules: those live in rules() alone.
    const config::Profile& profile() const { return m_profile; }
    const group::ProxySet& proxies() const { return *m_proxies; }
    const rules::RuleEngine& rules() const { return *m_rules; }
    const rules::HostsTable& hosts() const { return m_hosts; }
    const rules::GeoIp* geo() const { return m_geo ? &*m_geo : nullptr; }
    // The rule lines read again from the engine, for building the profile anew;
    // they view the engine's text and are valid while this runtime lives.
    std::vector<config::RuleLine> ruleLines() const;

    void startHealthChecks(net::Executor executor);
    void stop();

private:
    Runtime() = default;
    Status buildParts(const std::filesystem::path& home);

    config::Profile m_profile;
    std::optional<rules::GeoIp> m_geo;
    std::unique_ptr<group::ProxySet> m_proxies;
    std::optional<rules::RuleEngine> m_rules;
    rules::HostsTable m_hosts;
    group::HealthChecker m_checker;
};

} // namespace clash::engine
