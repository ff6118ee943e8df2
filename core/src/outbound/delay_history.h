#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace clash::outbound {

struct DelayRecord
{
    std::chrono::system_clock::time_point time;
    int delay = 0; // milliseconds; 0 marks a failed test, as dashboards expect
};

// The last few latency results of a node or group, shared between the
// health checks, the control interface and the C interface.
class DelayHistory
{
public:
    static constexpr size_t kKept = 10;

    void add(int delayMs);
    std::vector<DelayRecord> snapshot() const;
    // The newest result, or -1 when never tested or the last test failed.
    int lastDelay() const;

private:
    mutable std::mutex m_mutex;
    std::deque<DelayRecord> m_records;
};

} // namespace clash::outbound
