#pragma once

#include "config/network_config.h"

#include <optional>
#include <string>

// What the host's own networks leave free for the TUN device. Reading needs
// no privilege.
namespace clash::tun {

// The first network of this network namespace that the device's address
// would take over: an interface address whose network overlaps the device's
// ("overlaps 10.9.0.2/24 on eth0"), or a route whose destination the
// device's network covers ("covers the route to 172.19.4.0/24 on eth1").
// nullopt when there is none.
std::optional<std::string> findAddressConflict(const config::InterfaceAddress& address);

} // namespace clash::tun
