#pragma once

#include "config/result.h"
#include "rules/index_types.h"

#include <asio/ip/address.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::rules {

// The profile's "hosts": names answered locally instead of by DNS. Keys are
// exact names, "*.example.com" (exactly one more label) or "+.example.com"
// (example.com itself and any name below it). An exact name wins over "*.",
// which wins over "+."; among "+." patterns the longest suffix wins.
//
// A name maps to one address, to several (used in turn, one per lookup), or
// to another domain name that is resolved in its place.
class HostsTable
{
public:
    struct Answer
    {
        std::optional<asio::ip::address> address; // set for an address entry
        std::string alias;                        // set for a domain-name entry
    };

    HostsTable() = default;
    static Result<HostsTable> build(const std::map<std::string, std::vector<std::string>>& hosts);

    std::optional<Answer> lookup(std::string_view name) const;
    bool empty() const { return m_exact.empty() && m_oneLabel.empty() && m_anyDepth.empty(); }

private:
    struct Entry
    {
        std::vector<asio::ip::address> addresses;
        std::string alias;
        std::shared_ptr<std::atomic<size_t>> turn = std::make_shared<std::atomic<size_t>>(0);
        Answer answer() const;
    };
    static const Entry* find(const StringMap<Entry>& map, std::string_view key);

    StringMap<Entry> m_exact;
    StringMap<Entry> m_oneLabel; // "*.suffix", keyed by suffix
    StringMap<Entry> m_anyDepth; // "+.suffix", keyed by suffix
};

} // namespace clash::rules
