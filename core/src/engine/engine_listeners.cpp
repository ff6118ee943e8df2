/*
 * Opens, moves and closes the local HTTP, SOCKS and mixed listeners when settings change.
 * rebindListeners works out the address, closes what no longer fits and opens what is missing; at
 * the first listener that cannot open, it returns to the old endpoints through restoreListeners.
 * Either way publishBoundPorts then hands the ports really bound to m_own and m_bound.
 */
#include "engine/engine.h"
#include "log/logger.h"

namespace clash::engine {
namespace {

Result<asio::ip::address> listenAddress(const Settings& settings)
{
    // With allow-lan off, bind-address is not even parsed, so a bad value there causes no error.
    if (!settings.allowLan)
        return asio::ip::make_address("127.0.0.1");
    if (settings.bindAddress == "*")
        return settings.ipv6 ? asio::ip::address(asio::ip::address_v6::any())
                             : asio::ip::address(asio::ip::address_v4::any());
    asio::error_code ec;
    const auto address = asio::ip::make_address(settings.bindAddress, ec);
    if (ec)
        return Result<asio::ip::address>::failure("invalid bind-address " + settings.bindAddress);
    return address;
}

} // namespace

Result<std::unique_ptr<inbound::Listener>> Engine::openListener(inbound::ListenerKind kind,
                                                                const net::tcp::endpoint& endpoint)
{
    // The callback reads the members under m_mutex at each call, so a changed m_auth or
    // m_udpTimeout needs no reopened listener. It captures `this`, so the engine must outlive its
    // listeners.
    return inbound::Listener::open(*m_pool, kind, endpoint, [this] {
        std::lock_guard lock(m_mutex);
        return inbound::SessionContext{this, m_auth, m_own.relayPorts(), m_udpTimeout};
    });
}

Status Engine::rebindListeners(const Settings& settings)
{
    // Done before anything closes: an invalid bind-address leaves the running listeners as they
    // are.
    const auto listen = listenAddress(settings);
    if (!listen)
        return Status::failure(listen.error());
    const asio::ip::address& address = listen.value();
    const std::pair<inbound::ListenerKind, uint16_t> wanted[] = {
        {inbound::ListenerKind::Http, settings.port},
        {inbound::ListenerKind::Socks, settings.socksPort},
        {inbound::ListenerKind::Mixed, settings.mixedPort},
    };
    // Changed listeners close first: a new one may take a port an old one held.
    std::map<inbound::ListenerKind, net::tcp::endpoint> released;
    for (const auto& [kind, port] : wanted) {
        const auto existing = m_listeners.find(kind);
        if (existing == m_listeners.end())
            continue;
        // Port 0 means the kind is switched off, so its listener closes below. A new address on
        // the same port also counts as a change.
        if (port != 0 && existing->second->endpoint() == net::tcp::endpoint(address, port))
            continue; // unchanged: keeps accepting without a gap
        released.emplace(kind, existing->second->endpoint());
        m_listeners.erase(existing);
    }
    // New listeners wait here until all of them are open, so a failure never leaves half of them
    // in m_listeners.
    std::map<inbound::ListenerKind, std::unique_ptr<inbound::Listener>> opened;
    for (const auto& [kind, port] : wanted) {
        if (port == 0 || m_listeners.contains(kind))
            continue;
        auto listener = openListener(kind, {address, port});
        if (!listener) {
            log::error(listener.error());
            // Must come before the restore. Say HTTP on 7890 and mixed on 7891 swap ports and
            // mixed cannot open: the new HTTP listener still holds 7891, which the old mixed one
            // needs back.
            opened.clear();
            restoreListeners(released);
            return Status::failure(listener.error());
        }
        opened.emplace(kind, std::move(listener.value()));
    }
    for (auto& [kind, listener] : opened) {
        log::info("listening on " + address.to_string() + ":" +
                  std::to_string(listener->endpoint().port()));
        m_listeners.insert_or_assign(kind, std::move(listener));
    }
    publishBoundPorts();
    return std::monostate{};
}

void Engine::restoreListeners(const std::map<inbound::ListenerKind, net::tcp::endpoint>& released)
{
    for (const auto& [kind, endpoint] : released) {
        auto listener = openListener(kind, endpoint);
        if (listener)
            m_listeners.insert_or_assign(kind, std::move(listener.value()));
        else // taken by someone else in the moment it was free
            log::error("cannot listen again: " + listener.error());
    }
    publishBoundPorts();
}

void Engine::publishBoundPorts()
{
    BoundPorts bound;
    std::set<uint16_t> ports;
    for (const auto& [kind, listener] : m_listeners) {
        const uint16_t port = listener->port();
        ports.insert(port);
        if (kind == inbound::ListenerKind::Http)
            bound.http = port;
        else if (kind == inbound::ListenerKind::Socks)
            bound.socks = port;
        else
            bound.mixed = port;
    }
    // Replaces the whole set, so ports of closed listeners drop out. Done before m_mutex is taken,
    // because m_own locks a mutex of its own.
    m_own.setInboundPorts(std::move(ports));
    std::lock_guard lock(m_mutex);
    m_bound = bound;
}

} // namespace clash::engine
