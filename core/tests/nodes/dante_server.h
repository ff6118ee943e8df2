#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <memory>

namespace clash::test {

// danted (Dante) as a SOCKS5 server on a free loopback port, allowing
// CONNECT and UDP ASSOCIATE from loopback without authentication.
class DanteServer
{
public:
    explicit DanteServer(const TempDir& dir);

    uint16_t port() const { return m_port; }
    bool started() const { return m_started; }

private:
    uint16_t m_port = 0;
    bool m_started = false;
    std::unique_ptr<Process> m_process;
};

} // namespace clash::test
