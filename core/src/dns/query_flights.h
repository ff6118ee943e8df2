#pragma once

#include "config/result.h"
#include "dns/answer_cache.h"
#include "net/asio_types.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace clash::dns {

// Identical questions in flight go upstream once: the first asker leads
// and answers everyone waiting for the same question. Thread-safe; waiters
// wait on their own executor (one thread each).
class QueryFlights
{
public:
    using Key = std::tuple<std::string, uint16_t, uint16_t>; // name, type, class
    using Outcome = Result<AnswerCache::Entry>;
    struct Flight;

    // The flight of key, and whether the caller leads it (and must finish it).
    std::pair<std::shared_ptr<Flight>, bool> join(const Key& key);
    // Ends the flight: every waiter gets outcome.
    void finish(const Key& key, const std::shared_ptr<Flight>& flight, Outcome outcome);
    // The leader's outcome, or a failure after limit.
    static net::awaitable<Outcome> wait(std::shared_ptr<Flight> flight,
                                        std::chrono::steady_clock::duration limit);

private:
    std::mutex m_mutex;
    std::map<Key, std::shared_ptr<Flight>> m_flights;
};

} // namespace clash::dns
