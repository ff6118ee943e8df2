#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace clash::inbound {

// The UDP ports this core's SOCKS5 associations relay on. They come and go
// with the associations; a flow sent to one of them would feed the relay
// its own datagrams and, through its answers, loop without end. Shared by
// the engine (which refuses such flows) and the sessions (which hold them).
class RelayPorts : public std::enable_shared_from_this<RelayPorts>
{
public:
    // Holds a port for as long as it lives.
    class Claim
    {
    public:
        Claim() = default;
        Claim(std::shared_ptr<RelayPorts> ports, uint16_t port);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        std::shared_ptr<RelayPorts> m_ports;
        uint16_t m_port = 0;
    };

    std::unique_ptr<Claim> claim(uint16_t port);
    bool contains(uint16_t port) const;

private:
    void release(uint16_t port);

    mutable std::mutex m_mutex;
    std::multiset<uint16_t> m_ports;
};

} // namespace clash::inbound
