#pragma once

#include "config/result.h"

#include <string>

namespace clash::tun {

struct OpenedDevice
{
    int fd = -1; // owned by the caller
    std::string name;
    int ifindex = 0;
};

// Creates a new TUN device (IPv4/IPv6 packets without extra header) that
// lives as long as its descriptor; a name that exists is refused. An empty
// name lets the kernel pick "corvel%d".
// Needs CAP_NET_ADMIN.
Result<OpenedDevice> openDevice(const std::string& name);

} // namespace clash::tun
