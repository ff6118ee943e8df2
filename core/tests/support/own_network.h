#pragma once

#include <functional>
#include <string>
#include <vector>

namespace clash::test {

// Runs body on a thread of its own inside a network namespace made for it,
// whose loopback is up and also holds `addresses` ("192.0.2.1/32"), so that
// a test can have peers at addresses other than 127.0.0.1 without touching
// the machine's own network. Threads and sockets created by body stay in the
// namespace; it goes when they do. Returns why body did not run (making a
// namespace needs CAP_SYS_ADMIN), or the empty text once it ran.
std::string runInOwnNetwork(const std::vector<std::string>& addresses,
                            const std::function<void()>& body);

} // namespace clash::test
