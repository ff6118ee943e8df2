#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace clash::dns {

// A query ID from OpenSSL's generator: guessing it is what a forged answer
// has to do. nullopt when the generator cannot give one (no query may go
// out with a guessable ID).
std::optional<uint16_t> randomId();
// A number below bound (bound > 0), from the same generator; 0 without one.
size_t randomBelow(size_t bound);

} // namespace clash::dns
