#pragma once

#include <chrono>
#include <functional>

namespace clash::test {

// Polls done() until it holds (true) or limit has passed (false, after one
// last look). For what happens in the background: a test awaits the state it
// needs instead of sleeping for a guess. The limit is generous because the
// sanitizer builds run several times slower.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace clash::test
