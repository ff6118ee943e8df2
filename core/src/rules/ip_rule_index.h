#pragma once

#include "rules/cidr_trie.h"
#include "rules/index_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace clash::rules {

class GeoIp;

// The country of one destination, looked up at most once per decision and
// only when a GEOIP rule could still win.
class CountryLookup
{
public:
    CountryLookup(const GeoIp* geo, const config::IpPrefix& address)
        : m_geo(geo), m_address(address)
    {}
    const std::optional<std::string>& get();

private:
    const GeoIp* m_geo;
    const config::IpPrefix& m_address;
    bool m_done = false;
    std::optional<std::string> m_country;
};

// The rules decided on the destination address: IP-CIDR, IP-CIDR6 and GEOIP.
class IpRuleIndex
{
public:
    void addPrefix(const config::IpPrefix& prefix, uint32_t index);
    void addCountry(std::string_view code, uint32_t index); // upper case; "LAN" is built in

    uint32_t find(const config::IpPrefix& address, CountryLookup& country) const;
    bool needsDatabase() const { return !m_countries.empty(); }

private:
    CidrTrie m_prefixes;
    StringMap<uint32_t> m_countries;
    uint32_t m_firstCountry = kNoRule;
    uint32_t m_lan = kNoRule;
};

} // namespace clash::rules
