#pragma once

#include "config/network_config.h"
#include "dns/answer_cache.h"
#include "dns/fake_ip_pool.h"
#include "dns/query_flights.h"
#include "dns/query_limits.h"
#include "dns/udp_sockets.h"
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

// Who asked a query, for the limits and the size of the answer.
struct Asker
{
    std::optional<asio::ip::address> source; // counted on its own when known
    bool overUdp = false;                    // the answer must fit the asker's UDP size
};

// The profile's "dns:" module: answers the queries of the listener and of
// the TUN device's hijacked DNS (fake-ip, redir-host or plain forwarding
// through nameserver-policy, nameserver and fallback), and resolves names
// for the core itself. Thread-safe; its queries run on the caller's
// executor, which must run on one thread. Callers keep the module alive
// until their query ends.
class DnsModule
{
public:
    // pool: the engine's fake-ip pool (kept across profile reloads), used
    // in fake-ip mode. geo: for the fallback filter; may be null; owner
    // keeps it alive (the runtime it belongs to).
    DnsModule(config::DnsConfig config, rules::HostsTable hosts, std::shared_ptr<FakeIpPool> pool,
              const rules::GeoIp* geo, std::shared_ptr<const void> owner = nullptr);

    // The answer to a client's query, with the client's ID.
    net::awaitable<Message> answer(Message query, Asker asker = {});
    // Real addresses of name, for the core's own connections and IP rules.
    net::awaitable<Result<std::vector<asio::ip::address>>> resolve(std::string name);

    struct Mapping
    {
        std::string name;
        bool fake = false; // a fake-ip address: the name is the destination
    };
    // The name an address was handed out for (fake-ip) or last answered
    // with (redir-host). A fake address looked up here is held for the
    // connection that asks.
    std::optional<Mapping> reverse(const asio::ip::address& address) const;

    // An address of the fake-ip range, whether or not it names anything now.
    bool isFakeAddress(const asio::ip::address& address) const;

    const config::DnsConfig& config() const { return m_config; }

private:
    net::awaitable<Message> respond(const proto::dns::Question& q, const Asker& asker);
    // The records answering question from the cache or the nameservers;
    // identical questions in flight are asked once.
    net::awaitable<Result<AnswerCache::Entry>> forward(proto::dns::Question question);
    net::awaitable<Result<AnswerCache::Entry>> lookUp(const proto::dns::Question& question);
    net::awaitable<Result<AnswerCache::Entry>> ask(const std::vector<config::NameServer>& servers,
                                                   const proto::dns::Question& question);
    net::awaitable<std::optional<asio::ip::address>> addressOf(const config::NameServer& server);
    const std::vector<config::NameServer>& serversFor(const std::string& name) const;
    bool wantsFallback(const std::string& name, const AnswerCache::Entry& answer) const;
    bool fakeFor(const std::string& name) const;
    void remember(const std::string& name, const AnswerCache::Entry& answer);

    config::DnsConfig m_config;
    rules::HostsTable m_hosts;
    std::shared_ptr<FakeIpPool> m_pool;
    const rules::GeoIp* m_geo;
    std::shared_ptr<const void> m_owner;
    UdpSockets m_sockets;
    AnswerCache m_cache;
    QueryFlights m_flights;
    QueryLimits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, asio::ip::address> m_serverAddresses; // names of DoT/DoH servers
    std::map<asio::ip::address, std::string> m_answered;        // redir-host: address -> name
};

} // namespace clash::dns
