#pragma once

#include "json.h"

#include <map>
#include <mutex>
#include <string>

namespace corvel::demo {

// How many requests each switch target has received since start-up, counted
// on arrival (before any delay), so a test can tell a request that was never
// sent from one that is still waiting for its answer.
class RequestCounter
{
public:
    void add(const std::string& target)
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[target];
    }

    // {"target": count, ...} for the targets that received any.
    Json snapshot() const
    {
        std::lock_guard lock(m_mutex);
        Json counts = Json::object();
        for (const auto& [target, count] : m_counts)
            counts[target] = count;
        return counts;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

} // namespace corvel::demo
