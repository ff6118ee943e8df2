#pragma once

#include <chrono>
#include <string>

namespace clash::engine {

// "2024-05-01T12:30:00.250Z", as the control interface writes times.
std::string isoTime(std::chrono::system_clock::time_point time);

} // namespace clash::engine
