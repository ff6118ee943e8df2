#pragma once

#include "config/result.h"
#include "rules/index_types.h"

#include <asio/ip/address.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace clash::rules {

// The profile's "hosts": names answered locally instead of by DNS. Keys are
// exact names, "*.example.com" (exactly one more label) or "+.example.com"
// (example.com itself and any name below it). An exact name wins over "*.",
// which wins over "+."; among "+." patterns the longest suffix wins.
class HostsTable
{
public:
    HostsTable() = default;
    static Result<HostsTable> build(const std::map<std::string, std::string>& hosts);

    std::optional<asio::ip::address> lookup(std::string_view name) const;
    bool empty() const { return m_exact.empty() && m_oneLabel.empty() && m_anyDepth.empty(); }

private:
    StringMap<asio::ip::address> m_exact;
    StringMap<asio::ip::address> m_oneLabel; // "*.suffix", keyed by suffix
    StringMap<asio::ip::address> m_anyDepth; // "+.suffix", keyed by suffix
};

} // namespace clash::rules
