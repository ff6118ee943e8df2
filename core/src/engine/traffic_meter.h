#pragma once

#include "net/asio_types.h"

#include <atomic>
#include <memory>

namespace clash::engine {

// Samples the relayed byte totals once a second and keeps the bytes of the
// last whole second.
class TrafficMeter
{
public:
    void start(net::Executor executor);
    void stop();

    uint64_t up() const { return m_state->up.load(); }
    uint64_t down() const { return m_state->down.load(); }

private:
    struct State
    {
        std::atomic<uint64_t> up{0};
        std::atomic<uint64_t> down{0};
        std::atomic<bool> stopped{false};
        std::unique_ptr<asio::steady_timer> timer;
    };
    static net::awaitable<void> run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace clash::engine
