#pragma once

#include "outbound/server_options.h"

namespace clash::outbound {

// An HTTP proxy as upstream: one CONNECT tunnel per connection, Basic auth.
class HttpNode final : public Outbound
{
public:
    HttpNode(std::string name, ServerOptions options);
    std::string_view type() const override { return "Http"; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;

private:
    net::awaitable<Result<std::string>> handshake(net::Stream& stream,
                                                  const proto::TargetAddress& destination) const;

    ServerOptions m_options;
};

} // namespace clash::outbound
