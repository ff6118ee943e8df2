/*
 * Formats a time point as UTC text with milliseconds.
 */
#include "engine/iso_time.h"

#include <cstdio>
#include <ctime>

namespace clash::engine {

std::string isoTime(std::chrono::system_clock::time_point time)
{
    // strftime has no milliseconds, so they are taken separately: 1500 ms after the epoch gives
    // 500 here and ends as "01.500Z".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()) % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count()));
    return text;
}

} // namespace clash::engine
