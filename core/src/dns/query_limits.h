#pragma once

#include <asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace clash::dns {

// Bounds the queries being answered at once: kMaxInFlight in all and
// kMaxPerSource from one asker's address, so a flood cannot hold the
// module's memory or its nameservers. Thread-safe.
class QueryLimits
{
public:
    static constexpr size_t kMaxInFlight = 256;
    static constexpr size_t kMaxPerSource = 32;

    // A query's place, given back when it ends.
    class Ticket
    {
    public:
        Ticket(QueryLimits* limits, std::optional<asio::ip::address> source)
            : m_limits(limits), m_source(std::move(source))
        {}
        Ticket(Ticket&& other) noexcept
            : m_limits(std::exchange(other.m_limits, nullptr)), m_source(std::move(other.m_source))
        {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        QueryLimits* m_limits;
        std::optional<asio::ip::address> m_source;
    };

    // nullopt when the query must be refused.
    std::optional<Ticket> admit(const std::optional<asio::ip::address>& source);

private:
    void release(const std::optional<asio::ip::address>& source);

    std::mutex m_mutex;
    size_t m_inFlight = 0;
    std::map<asio::ip::address, size_t> m_bySource;
};

} // namespace clash::dns
