#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace clash::test {

// Makes a self-signed certificate for "localhost" (cert.pem, key.pem) in dir;
// false when openssl failed.
bool makeSelfSignedCertificate(const TempDir& dir);

// trojan-gfw (or v2ray) on a free loopback port. As a server it uses the certificate in
// dir and hands connections it does not accept to 127.0.0.1:fallbackPort; as
// a client it offers SOCKS5 on its port and trusts that certificate.
class TrojanProcess
{
public:
    static TrojanProcess server(const TempDir& dir, const std::string& password,
                                uint16_t fallbackPort);
    static TrojanProcess client(const TempDir& dir, const std::string& password,
                                uint16_t serverPort);
    // v2ray's trojan inbound with the same certificate, inside a WebSocket at
    // wsPath (plain TLS when empty). With answersBlocked it answers requests
    // for port 0 itself, with an HTTP 403, as servers that block private
    // destinations can be set up to do.
    static TrojanProcess v2rayServer(const TempDir& dir, const std::string& password,
                                     const std::string& wsPath, bool answersBlocked = false);

    uint16_t port() const { return m_port; }
    // True once the process accepts on its port.
    bool ready() const;
    void kill() { m_process.reset(); }

private:
    TrojanProcess(const TempDir& dir, const std::string& name, const std::string& config,
                  uint16_t port, const std::string& program = "trojan");

    uint16_t m_port = 0;
    std::unique_ptr<Process> m_process;
};

} // namespace clash::test
