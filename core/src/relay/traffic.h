#pragma once

#include <atomic>
#include <cstdint>

namespace clash::relay {

// Byte counters of one connection, and the process-wide totals the traffic
// meter samples once a second.
struct ByteCounters
{
    std::atomic<uint64_t> up{0};
    std::atomic<uint64_t> down{0};
};

ByteCounters& totalTraffic();

} // namespace clash::relay
