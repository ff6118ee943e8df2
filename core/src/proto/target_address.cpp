/*
 * Formats an address as text, taking a colon in the host as the mark of an IPv6 literal: ::1 with
 * port 80 gives [::1]:80.
 */
#include "proto/target_address.h"

namespace clash::proto {

std::string toString(const TargetAddress& address)
{
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]:" + std::to_string(address.port);
    return address.host + ":" + std::to_string(address.port);
}

} // namespace clash::proto
