#pragma once

#include "config/result.h"
#include "tun/route_plan.h"

#include <string>
#include <string_view>

// The one request the core sends to the privileged helper, as text lines:
//   up | clean
//   device=NAME
//   mtu=N
//   inet4=A/L, inet6=A/L
//   auto-route=0|1, strict-route=0|1, hijack-dns=0|1
//   exclude=CIDR (repeated)
// The helper answers "ok NAME" with the device's descriptor attached, or
// "error TEXT". Everything is checked on the helper's side: the addresses
// must lie in the device ranges (device_ranges.h).
namespace clash::tun {

inline constexpr size_t kMaxRequestBytes = 16384;
inline constexpr size_t kMaxExcludes = 256;

struct HelperRequest
{
    bool clean = false; // only remove what a crashed run left behind
    DeviceRequest device;
};

std::string encodeRequest(const HelperRequest& request);
Result<HelperRequest> parseRequest(std::string_view text);

} // namespace clash::tun
