#pragma once

#include "engine/engine.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace clash::test {

// A running engine on free loopback ports, an origin server, and a helper
// that writes and loads a profile. `extra` is appended to the general keys.
class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engine.setHome(m_home.path());
        m_mixed = freePort();
        m_http = freePort();
        m_socks = freePort();
    }

    std::string general() const
    {
        return "mixed-port: " + std::to_string(m_mixed) + "\nport: " + std::to_string(m_http) +
               "\nsocks-port: " + std::to_string(m_socks) + "\nlog-level: debug\n";
    }

    Status load(const std::string& body, const std::string& name = "config.yaml")
    {
        const auto file = m_home.write(name, general() + body);
        return m_engine.startFile(file);
    }

    std::string mixedProxy() const { return "http://127.0.0.1:" + std::to_string(m_mixed); }

    // The warning of the last load that starts with `start`, or "".
    std::string warningFor(const std::string& start) const
    {
        for (const auto& warning : m_engine.lastReport().warnings) {
            if (warning.starts_with(start))
                return warning;
        }
        return {};
    }

    TempDir m_home;
    LocalHttpServer m_origin;
    engine::Engine m_engine;
    uint16_t m_mixed = 0;
    uint16_t m_http = 0;
    uint16_t m_socks = 0;
};

} // namespace clash::test
