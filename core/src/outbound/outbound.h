#pragma once

#include "config/result.h"
#include "net/packet_conn.h"
#include "net/stream.h"
#include "outbound/delay_history.h"
#include "proto/target_address.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace clash::outbound {

using StreamPtr = std::unique_ptr<net::Stream>;
using DialResult = Result<StreamPtr>;
using PacketConnPtr = std::unique_ptr<net::PacketConn>;
using UdpResult = Result<PacketConnPtr>;
// Names a connection passed through, outermost group first.
using Chain = std::vector<std::string>;

// Something a connection can leave through: a protocol node, a built-in
// (DIRECT, REJECT) or a group that picks one of its members.
class Outbound
{
public:
    explicit Outbound(std::string name) : m_name(std::move(name)) {}
    virtual ~Outbound() = default;
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    const std::string& name() const { return m_name; }
    // The type as the control interface reports it: "Direct", "Socks5", "Selector", ...
    virtual std::string_view type() const = 0;
    virtual bool udp() const { return false; }
    virtual bool isGroup() const { return false; }

    // Opens a stream to destination; runs on the caller's executor.
    virtual net::awaitable<DialResult> dial(const proto::TargetAddress& destination,
                                            Chain& chain) = 0;
    // Opens a UDP flow whose first datagram goes to destination; runs on the
    // caller's executor. Protocols bound to one destination per flow bind
    // to this one. Outbounds without UDP refuse with the reason.
    virtual net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                              Chain& chain);

    DelayHistory& history() const { return m_history; }

protected:
    // The refusal of a node whose profile entry does not enable UDP.
    UdpResult udpDisabled() const;

private:
    std::string m_name;
    mutable DelayHistory m_history;
};

} // namespace clash::outbound
