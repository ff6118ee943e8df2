/*
 * Derives per-second traffic from the process-wide running totals. A detached coroutine shares the
 * State with the meter, so it can finish after the meter is gone.
 */
#include "engine/traffic_meter.h"

#include "relay/traffic.h"

namespace clash::engine {

void TrafficMeter::start(net::Executor executor)
{
    m_state->timer = std::make_unique<asio::steady_timer>(executor);
    asio::co_spawn(executor, run(m_state), asio::detached);
}

void TrafficMeter::stop()
{
    m_state->stopped = true;
    // Timers are not thread-safe, so the cancel runs on the timer's executor; the captured state
    // keeps the timer alive until then.
    if (m_state->timer)
        asio::post(m_state->timer->get_executor(), [state = m_state] { state->timer->cancel(); });
}

net::awaitable<void> TrafficMeter::run(std::shared_ptr<State> state)
{
    auto& totals = relay::totalTraffic();
    uint64_t lastUp = totals.up.load();
    uint64_t lastDown = totals.down.load();
    auto next = std::chrono::steady_clock::now();
    while (!state->stopped) {
        // Advances a fixed deadline instead of waiting a second from now, so delays do not add up.
        next += std::chrono::seconds(1);
        state->timer->expires_at(next);
        co_await state->timer->async_wait(net::kNoThrow);
        const uint64_t up = totals.up.load();
        const uint64_t down = totals.down.load();
        state->up = up - lastUp;
        state->down = down - lastDown;
        lastUp = up;
        lastDown = down;
    }
}

} // namespace clash::engine
