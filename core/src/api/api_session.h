#pragma once

#include "engine/engine.h"
#include "net/tcp_stream.h"

#include <atomic>
#include <memory>

namespace clash::api {

// Serves one control client until it closes, the server stops (stopped set
// and sockets closed) or a stream ends.
net::awaitable<void> serveApiClient(engine::Engine& engine, std::shared_ptr<net::TcpStream> client,
                                    std::shared_ptr<std::atomic<bool>> stopped);

} // namespace clash::api
