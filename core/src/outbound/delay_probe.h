#pragma once

#include "outbound/outbound.h"

#include <chrono>
#include <string>

namespace clash::outbound {

// Time, in milliseconds, from the start of the connection set-up through
// via until the head of the answer to one GET of url; -1 on failure or when
// limit passes first. Redirects are not followed: any status counts.
net::awaitable<int> measureDelay(Outbound& via, std::string url, std::chrono::milliseconds limit);

} // namespace clash::outbound
