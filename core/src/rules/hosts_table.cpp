#include "rules/hosts_table.h"

#include "config/rule_payload.h"
#include "config/text_util.h"
#include "rules/address.h"

namespace clash::rules {

namespace {

std::optional<asio::ip::address> find(const StringMap<asio::ip::address>& map, std::string_view key)
{
    const auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional(it->second);
}

} // namespace

Result<HostsTable> HostsTable::build(const std::map<std::string, std::string>& hosts)
{
    HostsTable table;
    for (const auto& [pattern, value] : hosts) {
        const auto address = config::parseIpAddress(config::trim(value));
        if (!address)
            return Result<HostsTable>::failure("hosts entry " + config::quoted(pattern) + ": " +
                                               config::quoted(value) + " is not an IP address");
        const std::string name = config::normalizeDomain(pattern);
        const std::string_view rest =
            std::string_view(name).substr(std::min<size_t>(2, name.size()));
        if (name.starts_with("*."))
            table.m_oneLabel.insert_or_assign(std::string(rest), toAddress(*address));
        else if (name.starts_with("+."))
            table.m_anyDepth.insert_or_assign(std::string(rest), toAddress(*address));
        else
            table.m_exact.insert_or_assign(name, toAddress(*address));
    }
    return table;
}

std::optional<asio::ip::address> HostsTable::lookup(std::string_view requested) const
{
    const std::string name = config::normalizeDomain(requested);
    if (name.empty())
        return std::nullopt;
    if (auto address = find(m_exact, name))
        return address;
    const size_t firstDot = name.find('.');
    if (firstDot != std::string::npos) {
        if (auto address = find(m_oneLabel, std::string_view(name).substr(firstDot + 1)))
            return address;
    }
    std::string_view suffix = name;
    while (true) {
        if (auto address = find(m_anyDepth, suffix))
            return address;
        const size_t dot = suffix.find('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        suffix.remove_prefix(dot + 1);
    }
}

} // namespace clash::rules
