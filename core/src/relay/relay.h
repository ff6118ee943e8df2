#pragma once

#include "net/stream.h"
#include "relay/traffic.h"

namespace clash::relay {

// What transfer does to `to` when `from` ends cleanly.
enum class OnEnd { HalfClose, KeepOpen };

// Copies from -> to until from ends or either side fails. Counts every byte
// written into counter and total. Returns true when from ended cleanly and
// every byte was delivered; on a failure both sides are closed.
net::awaitable<bool> transfer(net::Stream& from, net::Stream& to, std::atomic<uint64_t>& counter,
                              std::atomic<uint64_t>& total, OnEnd onEnd = OnEnd::HalfClose);

// Both directions of a tunnel at once; returns when both have ended.
net::awaitable<void> relay(net::Stream& client, net::Stream& remote, ByteCounters& counters);

} // namespace clash::relay
