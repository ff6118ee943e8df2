#pragma once

#include <cstdint>

namespace clash::test {

// A loopback port, TCP and UDP, that was free a moment ago. It is picked at random below
// the ephemeral range and never twice in one process, so that parallel tests and outgoing
// connections do not take it before the caller binds it.
uint16_t freePort();

} // namespace clash::test
