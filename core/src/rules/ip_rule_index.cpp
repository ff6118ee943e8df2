/*
 * Finds the earliest rule that matches an address, asking the cheap sources first: prefixes, then
 * the built-in LAN test, then the country database.
 */
#include "rules/ip_rule_index.h"

#include "rules/address.h"
#include "rules/geoip.h"

#include <algorithm>

namespace clash::rules {

const std::optional<std::string>& CountryLookup::get()
{
    // Without a database the country stays empty. An empty result is remembered too, so a miss is
    // not looked up again.
    if (!m_done && m_geo)
        m_country = m_geo->countryOf(m_address);
    m_done = true;
    return m_country;
}

void IpRuleIndex::addPrefix(const config::IpPrefix& prefix, uint32_t index)
{
    m_prefixes.insert(prefix, index);
}

void IpRuleIndex::addCountry(std::string_view code, uint32_t index)
{
    if (code == "LAN") {
        m_lan = std::min(m_lan, index);
        return;
    }
    keepLowest(m_countries, std::string(code), index);
    m_firstCountry = std::min(m_firstCountry, index);
}

uint32_t IpRuleIndex::find(const config::IpPrefix& address, CountryLookup& country) const
{
    uint32_t best = m_prefixes.empty() ? kNoRule : m_prefixes.find(address);
    if (m_lan < best && isLan(address))
        best = m_lan;
    // m_firstCountry is a lower bound for the country rules: with best at 3 and the first one at
    // 5, the database is not touched.
    if (m_firstCountry < best) {
        if (const auto& code = country.get()) {
            if (const auto it = m_countries.find(*code); it != m_countries.end())
                best = std::min(best, it->second);
        }
    }
    return best;
}

} // namespace clash::rules
