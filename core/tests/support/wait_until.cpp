/*
 * Calls the predicate on the caller's own thread, 25 ms apart, and measures the limit on a
 * monotonic clock that wall-time changes cannot move.
 */
#include "support/wait_until.h"

#include <thread>

namespace clash::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

} // namespace clash::test
