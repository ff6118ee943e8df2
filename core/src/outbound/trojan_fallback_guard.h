#pragma once

#include "outbound/outbound.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace clash::outbound {

// A trojan server hands a connection whose password it does not accept to its
// fallback site (a web server), which then answers in the destination's place:
// the client would get the fallback's bytes as if the destination had sent
// them, and the fallback would get the client's payload. So before a node's
// payload leaves, a probe tells the two apart: a request for 127.0.0.1:0,
// which no server can reach, makes a trojan server that took the password
// close the connection without a byte, while a fallback site answers the
// request lines it was given. An answer alone is not proof (a server may
// answer blocked destinations itself), so it counts as a refusal only when a
// password nobody has draws the same first line. The verdict is kept for a
// while per node.
class FallbackGuard
{
public:
    using OpenStream = std::function<net::awaitable<DialResult>()>;

    static constexpr std::chrono::minutes kAcceptedFor{10};
    static constexpr std::chrono::seconds kRefusedFor{30};
    static constexpr std::chrono::seconds kProbeWait{3};

    FallbackGuard(std::string key, std::string server);

    // The verdict kept from an earlier probe, while it lasts.
    std::optional<Status> kept() const;
    // Ok when the server takes the password, else why not; probes only when
    // no verdict is kept.
    net::awaitable<Status> check(OpenStream open);

private:
    enum class Verdict { Unknown, Accepted, Refused };

    Verdict current() const;
    void remember(Verdict verdict);
    // The first line of what the server answers a probe with `key`; empty
    // when it closed without a byte or stayed silent.
    net::awaitable<Result<std::string>> firstLineOfAnswer(const OpenStream& open,
                                                          const std::string& key) const;
    net::awaitable<Result<Verdict>> probe(const OpenStream& open) const;
    Status refusal() const;

    std::string m_key;
    std::string m_server;
    mutable std::mutex m_mutex;
    Verdict m_verdict = Verdict::Unknown;
    std::chrono::steady_clock::time_point m_expires;
};

} // namespace clash::outbound
