#pragma once

#include <cstdint>

namespace clash::test {

// A loopback port that was free a moment ago (bound to 0, then released).
uint16_t freePort();

} // namespace clash::test
