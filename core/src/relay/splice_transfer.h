#pragma once

#include "net/stream.h"

#include <atomic>

namespace clash::relay {

// Moves bytes from one TCP socket to another through a kernel pipe
// (splice(2)), so they never enter user space. Both streams must have a
// splice handle. Returns the read error that ended the copy (eof when clean).
net::awaitable<asio::error_code> spliceTransfer(net::Stream& from, net::Stream& to,
                                                std::atomic<uint64_t>& counter,
                                                std::atomic<uint64_t>& total);

} // namespace clash::relay
