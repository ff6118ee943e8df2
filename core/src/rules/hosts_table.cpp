/*
 * Turns the configured hosts into three maps, by kind of pattern, and answers names from them.
 * Building checks the values first, then files the entry under its normalised name with any "*."
 * or "+." prefix cut off. A lookup normalises the requested name the same way and probes the maps
 * from the most specific kind to the least. The tables stay unchanged after building, apart from
 * the counter that rotates an entry's addresses.
 */
#include "rules/hosts_table.h"

#include "config/rule_payload.h"
#include "config/text_util.h"
#include "rules/address.h"

namespace clash::rules {

HostsTable::Answer HostsTable::Entry::answer() const
{
    if (addresses.empty())
        return {std::nullopt, alias};
    // With two addresses, successive calls give 0, 1, 0. The counter is atomic and sits behind a
    // pointer, so a const lookup can advance it, and copies of an entry share it.
    return {addresses[turn->fetch_add(1) % addresses.size()], {}};
}

const HostsTable::Entry* HostsTable::find(const StringMap<Entry>& map, std::string_view key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

Result<HostsTable> HostsTable::build(const std::map<std::string, std::vector<std::string>>& hosts)
{
    HostsTable table;
    for (const auto& [pattern, values] : hosts) {
        Entry entry;
        for (const auto& value : values) {
            const auto trimmed = config::trim(value);
            // An alias is accepted only as the sole value, so a list may hold several addresses
            // but never a mix of addresses and names.
            if (const auto address = config::parseIpAddress(trimmed))
                entry.addresses.push_back(toAddress(*address));
            else if (values.size() == 1 && config::isDomainName(config::normalizeDomain(trimmed)))
                entry.alias = config::normalizeDomain(trimmed);
            else
                return Result<HostsTable>::failure(
                    "hosts entry " + config::quotedText(pattern) + ": " +
                    config::quotedText(value) +
                    " is neither an IP address nor a single domain name");
        }
        if (entry.addresses.empty() && entry.alias.empty())
            return Result<HostsTable>::failure("hosts entry " + config::quotedText(pattern) +
                                               " has no value");
        const std::string name = config::normalizeDomain(pattern);
        // The min keeps substr from throwing when the name is shorter than two characters.
        const std::string_view rest =
            std::string_view(name).substr(std::min<size_t>(2, name.size()));
        // Patterns that normalise to the same key overwrite one another, and the last in map order
        // stays.
        if (name.starts_with("*."))
            table.m_oneLabel.insert_or_assign(std::string(rest), std::move(entry));
        else if (name.starts_with("+."))
            table.m_anyDepth.insert_or_assign(std::string(rest), std::move(entry));
        else
            table.m_exact.insert_or_assign(name, std::move(entry));
    }
    return table;
}

std::optional<HostsTable::Answer> HostsTable::lookup(std::string_view requested) const
{
    if (empty())
        return std::nullopt;
    const std::string name = config::normalizeDomain(requested);
    if (name.empty())
        return std::nullopt;
    if (const Entry* entry = find(m_exact, name))
        return entry->answer();
    const size_t firstDot = name.find('.');
    if (firstDot != std::string::npos) {
        // "a.example.com" probes "example.com", while "x.a.example.com" probes "a.example.com" and
        // so misses a "*.example.com" entry.
        if (const Entry* entry = find(m_oneLabel, std::string_view(name).substr(firstDot + 1)))
            return entry->answer();
    }
    // The walk starts with the whole name, which lets "+.example.com" match example.com itself.
    std::string_view suffix = name;
    while (true) {
        if (const Entry* entry = find(m_anyDepth, suffix))
            return entry->answer();
        const size_t dot = suffix.find('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        suffix.remove_prefix(dot + 1);
    }
}

} // namespace clash::rules
