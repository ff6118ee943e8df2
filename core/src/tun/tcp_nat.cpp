/*
 * Gives TCP flows pseudo source endpoints and keeps two maps for them: original ends to pseudo,
 * and pseudo to flow. inbound fills both, finish only marks a flow closed, and sweep deletes it
 * once kLinger has passed.
 */
#include "tun/tcp_nat.h"

namespace clash::tun {
namespace {

// Pseudo sources live in 100.64.0.0/10, inside the user-space stack only.
uint64_t g_counter = 0;

} // namespace

TcpNat::Endpoint TcpNat::nextPseudo()
{
    const uint64_t n = g_counter++;
    const uint32_t host = static_cast<uint32_t>((n >> 16) % (1u << 22));
    const uint32_t address = (100u << 24 | 64u << 16) + host;
    Endpoint pseudo;
    pseudo.address.bytes = {static_cast<uint8_t>(address >> 24),
                            static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address)};
    pseudo.port = static_cast<uint16_t>(1024 + (n & 0xffff) % (65536 - 1024));
    return pseudo;
}

std::optional<TcpNat::Endpoint> TcpNat::inbound(const Endpoint& source, const Endpoint& destination,
                                                bool syn)
{
    const auto key = std::make_pair(source, destination);
    if (auto found = m_byOriginal.find(key); found != m_byOriginal.end()) {
        const auto& flow = m_byPseudo.at(found->second);
        // A repeated SYN of an open flow keeps its pseudo endpoint; only a closed flow makes way
        // for a new one.
        if (!(syn && flow.closed))
            return found->second;
        m_byOriginal.erase(found); // the same ends again: a new connection
    }
    if (!syn)
        return std::nullopt;
    Endpoint pseudo = nextPseudo();
    while (m_byPseudo.count(pseudo))
        pseudo = nextPseudo();
    m_byOriginal.emplace(key, pseudo);
    m_byPseudo.emplace(pseudo, Flow{source, destination, pseudo, false, {}});
    return pseudo;
}

const TcpNat::Flow* TcpNat::flow(const Endpoint& pseudo) const
{
    const auto found = m_byPseudo.find(pseudo);
    return found == m_byPseudo.end() ? nullptr : &found->second;
}

void TcpNat::finish(const Endpoint& pseudo)
{
    // A second call must not restart the linger time.
    if (auto found = m_byPseudo.find(pseudo); found != m_byPseudo.end() && !found->second.closed) {
        found->second.closed = true;
        found->second.closedAt = std::chrono::steady_clock::now();
    }
}

void TcpNat::sweep(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_byPseudo.begin(); it != m_byPseudo.end();) {
        const Flow& flow = it->second;
        if (flow.closed && now - flow.closedAt > kLinger) {
            // The same ends may have opened a newer flow meanwhile; its entry has a different
            // pseudo endpoint and must stay.
            const auto original = m_byOriginal.find({flow.source, flow.destination});
            if (original != m_byOriginal.end() && original->second == flow.pseudo)
                m_byOriginal.erase(original);
            it = m_byPseudo.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace clash::tun
