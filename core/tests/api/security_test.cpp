/*
 * Checks which Host and Origin values count as this machine, using tables of values with the
 * expected answer.
 */
#include "api/security.h"

#include <gtest/gtest.h>

using namespace clash::api;

TEST(ControlSecurity, RecognisesLoopbackHostsAndOrigins)
{
    // The whole value must match: a loopback prefix such as 127.0.0.1.evil.example is not enough,
    // IPv6 needs its brackets, and nothing may follow the port.
    const std::pair<const char*, bool> hosts[] = {
        {"127.0.0.1:22345", true},
        {"localhost", true},
        {"LOCALHOST:80", true},
        {"[::1]:9090", true},
        {"127.1.2.3", true},
        {"evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"::1", false},
        {"", false},
        {"[::1", false},
        {"[::1]evil.example", false},
        {"[::1]:9090x", false},
        {"127.0.0.1:9090/", false},
    };
    for (const auto& [host, loopback] : hosts)
        EXPECT_EQ(isLoopbackHost(host), loopback) << host;
    // An origin is an http or https scheme with a host and optional port; a path or another scheme
    // is refused.
    const std::pair<const char*, bool> origins[] = {
        {"http://localhost:8080", true},
        {"https://127.0.0.1", true},
        {"null", false},
        {"http://evil.example", false},
        {"http://localhost.evil.example", false},
        {"file://localhost", false},
        {"http://localhost/path", false},
    };
    for (const auto& [origin, loopback] : origins)
        EXPECT_EQ(isLoopbackOrigin(origin), loopback) << origin;
}
