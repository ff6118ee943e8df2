#pragma once

#include "config/network_config.h"
#include "dns/fake_ip_pool.h"
#include "dns/upstream.h"
#include "rules/geoip.h"
#include "rules/hosts_table.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clash::dns {

// The profile's "dns:" module: answers the queries of the listener and of
// the TUN device's hijacked DNS (fake-ip, redir-host or plain forwarding
// through nameserver-policy, nameserver and fallback), and resolves names
// for the core itself. Thread-safe; its queries run on the caller's executor.
class DnsModule
{
public:
    // pool: the engine's fake-ip pool (kept across profile reloads), used
    // in fake-ip mode. geo: for the fallback filter; may be null; owner
    // keeps it alive (the runtime it belongs to).
    DnsModule(config::DnsConfig config, rules::HostsTable hosts, std::shared_ptr<FakeIpPool> pool,
              const rules::GeoIp* geo, std::shared_ptr<const void> owner = nullptr);

    // The answer to a client's query, with the client's ID.
    net::awaitable<Message> answer(Message query);
    // Real addresses of name, for the core's own connections and IP rules.
    net::awaitable<Result<std::vector<asio::ip::address>>> resolve(std::string name);

    struct Mapping
    {
        std::string name;
        bool fake = false; // a fake-ip address: the name is the destination
    };
    // The name an address was handed out for (fake-ip) or last answered
    // with (redir-host).
    std::optional<Mapping> reverse(const asio::ip::address& address) const;

    // An address of the fake-ip range, whether or not it names anything now.
    bool isFakeAddress(const asio::ip::address& address) const;

    const config::DnsConfig& config() const { return m_config; }

private:
    struct Cached
    {
        Message answer;
        std::chrono::steady_clock::time_point expires;
    };

    net::awaitable<Result<Message>> forward(std::string name, uint16_t type, Message query);
    net::awaitable<Result<Message>> ask(const std::vector<config::NameServer>& servers,
                                        Message query);
    net::awaitable<std::optional<asio::ip::address>> addressOf(const config::NameServer& server);
    const std::vector<config::NameServer>& serversFor(const std::string& name) const;
    bool wantsFallback(const std::string& name, const Message& answer) const;
    bool fakeFor(const std::string& name) const;
    void remember(const std::string& name, const Message& answer);

    config::DnsConfig m_config;
    rules::HostsTable m_hosts;
    std::shared_ptr<FakeIpPool> m_pool;
    const rules::GeoIp* m_geo;
    std::shared_ptr<const void> m_owner;
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, uint16_t>, Cached> m_cache;
    std::map<std::string, asio::ip::address> m_serverAddresses; // names of DoT/DoH servers
    std::map<asio::ip::address, std::string> m_answered;        // redir-host: address -> name
};

} // namespace clash::dns
