#pragma once

#include "config/network_config.h"
#include "config/result.h"
#include "dns/dns_module.h"
#include "inbound/dispatcher.h"
#include "net/io_pool.h"
#include "proto/ip_packet.h"
#include "tun/helper_client.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace clash::tun {

// TUN mode while it is on: the device (from the privileged helper), the
// user-space TCP stack behind it, hijacked DNS, and the flows handed to the
// engine's rules like those of the mixed port. Everything but construction
// and destruction runs on one executor of the pool.
class TunService
{
public:
    using DnsSource = std::function<std::shared_ptr<dns::DnsModule>()>;

    // Blocks while the helper asks for administrator rights. udpTimeout:
    // how long a UDP flow from the device may stay quiet.
    static Result<std::unique_ptr<TunService>>
    start(net::IoPool& pool, config::TunConfig config, inbound::Dispatcher& dispatcher,
          DnsSource dns, std::chrono::steady_clock::duration udpTimeout);
    // Removes the routing, then closes the device; waits for both.
    ~TunService();

    const std::string& device() const { return m_device; }
    const config::TunConfig& config() const { return m_config; }

    struct Shared;

private:
    TunService(config::TunConfig config, std::string device, std::shared_ptr<Shared> shared,
               std::unique_ptr<HelperClient> helper);

    config::TunConfig m_config;
    std::string m_device;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<HelperClient> m_helper;
};

// Whether a packet to destination (over TCP or UDP) is one of "dns-hijack".
bool isHijacked(const std::vector<config::DnsHijack>& hijacks,
                const proto::ip::Endpoint& destination, bool tcp);

} // namespace clash::tun
