#include "engine/runtime.h"

#include "config/rule_line.h"
#include "config/text_util.h"
#include "log/logger.h"

#include <unordered_set>

namespace clash::engine {

namespace {

// Rules naming a node or group that building left out stay: what they match
// is refused, never sent elsewhere. A rule naming nothing was refused earlier.
void checkRuleTargets(config::Profile& profile, const group::ProxySet& proxies,
                      size_t leftOutBefore)
{
    const std::unordered_set<std::string_view> leftNow(profile.leftOut.begin() + leftOutBefore,
                                                       profile.leftOut.end());
    std::unordered_set<std::string_view> warned;
    for (const auto& rule : profile.rules) {
        if (proxies.find(rule.target))
            continue;
        if (!leftNow.count(rule.target))
            profile.report.error("rule " + config::quotedText(rule.text) + ": target " +
                                 config::quotedText(rule.target) + " does not exist");
        else if (warned.insert(rule.target).second)
            profile.report.warn("rules naming " + config::quotedText(rule.target) +
                                ", which was left out, refuse the connections they match");
    }
}

} // namespace

Result<std::shared_ptr<Runtime>> Runtime::build(config::Profile profile,
                                                const std::filesystem::path& home,
                                                config::LoadReport& report)
{
    std::shared_ptr<Runtime> runtime(new Runtime());
    runtime->m_profile = std::move(profile);
    auto& p = runtime->m_profile;
    auto status = runtime->buildParts(home);
    if (!status)
        p.report.error(status.error());
    report = p.report;
    if (!p.report.ok())
        return Result<std::shared_ptr<Runtime>>::failure(p.report.errorText());
    return runtime;
}

Status Runtime::buildParts(const std::filesystem::path& home)
{
    auto& p = m_profile;
    const size_t leftOutBefore = p.leftOut.size();
    auto proxies = group::ProxySet::build(p);
    if (!proxies)
        return Status::failure(proxies.error());
    m_proxies = std::move(proxies.value());

    auto hosts = rules::HostsTable::build(p.hosts);
    if (!hosts)
        return Status::failure(hosts.error());
    m_hosts = std::move(hosts.value());

    // The database is only needed for GEOIP rules; the rule engine says so.
    if (auto geo = rules::GeoIp::open(home / "Country.mmdb"))
        m_geo.emplace(std::move(geo.value()));
    auto engine = rules::RuleEngine::build(p.rules, m_geo ? &*m_geo : nullptr);
    if (!engine)
        return Status::failure(engine.error());
    m_rules.emplace(std::move(engine.value()));
    checkRuleTargets(p, *m_proxies, leftOutBefore);
    // The engine holds every line; a second copy would double a large profile's memory.
    p.rules = {};
    p.ruleTexts.reset();
    return std::monostate{};
}

std::vector<config::RuleLine> Runtime::ruleLines() const
{
    std::vector<config::RuleLine> lines;
    lines.reserve(m_rules->size());
    for (size_t i = 0; i < m_rules->size(); ++i) {
        // Each line was read from this very text once; it reads the same again.
        if (auto line = config::parseRuleLine(m_rules->line(i).text))
            lines.push_back(std::move(line.value()));
    }
    return lines;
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
