#pragma once

#include "proto/ip_packet.h"

#include <chrono>
#include <map>
#include <optional>

namespace clash::tun {

// The user-space stack only accepts packets for its own address and port, so
// each TCP flow from the device is translated on the way in: its source
// becomes a pseudo endpoint of its own (unique for the life of the process),
// its destination the stack's listening endpoint. Answers are translated
// back. The pseudo endpoint then names the flow's original ends.
class TcpNat
{
public:
    using Endpoint = proto::ip::Endpoint;
    struct Flow
    {
        Endpoint source;      // the application's end
        Endpoint destination; // where it wanted to go
        Endpoint pseudo;
        bool closed = false;
        std::chrono::steady_clock::time_point closedAt;
    };

    explicit TcpNat(Endpoint stack) : m_stack(stack) {}

    // The pseudo source for a packet from the device; a SYN opens a new flow,
    // anything else without a flow is dropped (nullopt).
    std::optional<Endpoint> inbound(const Endpoint& source, const Endpoint& destination, bool syn);
    const Flow* flow(const Endpoint& pseudo) const;
    // Marks a flow finished; its translation stays a while for the last
    // packets of the closing handshake.
    void finish(const Endpoint& pseudo);
    void sweep(std::chrono::steady_clock::time_point now);

    const Endpoint& stack() const { return m_stack; }
    size_t size() const { return m_byPseudo.size(); }

    static constexpr std::chrono::seconds kLinger{150}; // beyond the stack's TIME-WAIT

private:
    Endpoint nextPseudo();

    Endpoint m_stack;
    std::map<std::pair<Endpoint, Endpoint>, Endpoint> m_byOriginal;
    std::map<Endpoint, Flow> m_byPseudo;
};

} // namespace clash::tun
