#pragma once

#include "config/result.h"
#include "tun/route_plan.h"

#include <optional>
#include <string>

// Policy routing and device set-up through rtnetlink (libmnl). Writing needs
// CAP_NET_ADMIN; the reads (hasOurRouting, defaultInterface) do not.
namespace clash::tun {

// Sets the MTU, the addresses and the up flag of the device.
Status setUpLink(int ifindex, const DeviceRequest& request);

// Adds every rule and route of the plan; on a failure removes what it added.
Status applyPlan(const RoutePlan& plan, int ifindex);

// Removes every rule and route of ours in this network namespace: routes in
// our table carrying our protocol; rules carrying our protocol (on kernels
// without rule protocols: rules in our priorities pointing to our tables).
// Anything another program added stays.
Status removeOurRouting();

// True when any rule or route of ours is present.
bool hasOurRouting();

// The interface of the main table's default route ("eth0"), if there is one.
std::optional<std::string> defaultInterface(bool v6 = false);

} // namespace clash::tun
