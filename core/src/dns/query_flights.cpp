/*
 * Lets one caller fetch an answer while others with the same key wait for it. The caller told true
 * by join() leads and must call finish(), which stores the outcome and wakes the timers that
 * wait() sleeps on. The map has one mutex and each flight its own for outcome and waiters.
 */
#include "dns/query_flights.h"

#include "dns/on_exit.h"

#include <optional>
#include <vector>

namespace clash::dns {

struct QueryFlights::Flight
{
    std::mutex mutex;
    std::optional<Outcome> outcome;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;
};

std::pair<std::shared_ptr<QueryFlights::Flight>, bool> QueryFlights::join(const Key& key)
{
    std::lock_guard lock(m_mutex);
    // A new key gets a null pointer here, which is how the first caller is told from those who
    // join.
    auto& flight = m_flights[key];
    if (flight)
        return {flight, false};
    flight = std::make_shared<Flight>();
    return {flight, true};
}

void QueryFlights::finish(const Key& key, const std::shared_ptr<Flight>& flight, Outcome outcome)
{
    {
        std::lock_guard lock(m_mutex);
        // Erases only the leader's own flight, not a later one under the same key. Callers who
        // joined already keep theirs through the shared pointer.
        if (auto found = m_flights.find(key); found != m_flights.end() && found->second == flight)
            m_flights.erase(found);
    }
    std::lock_guard lock(flight->mutex);
    flight->outcome = std::move(outcome);
    // Each waiter wakes on its own executor; a time point in the past also
    // ends a wait that has not begun yet.
    for (auto& timer : flight->waiters)
        asio::post(timer->get_executor(),
                   [timer] { timer->expires_at(asio::steady_timer::time_point::min()); });
    flight->waiters.clear();
}

net::awaitable<QueryFlights::Outcome> QueryFlights::wait(std::shared_ptr<Flight> flight,
                                                         std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
    {
        std::lock_guard lock(flight->mutex);
        // Checking and registering under one lock leaves no gap in which finish() could miss this
        // waiter.
        if (flight->outcome)
            co_return *flight->outcome;
        flight->waiters.push_back(timer);
    }
    // However the wait ends, the flight forgets this waiter.
    const OnExit forget([flight, timer] {
        std::lock_guard lock(flight->mutex);
        std::erase(flight->waiters, timer);
    });
    for (;;) {
        co_await timer->async_wait(net::kNoThrow);
        std::lock_guard lock(flight->mutex);
        if (flight->outcome)
            co_return *flight->outcome;
        // The outcome is checked first, so one that arrives right at the deadline still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return Outcome::failure("no answer in time");
    }
}

} // namespace clash::dns
