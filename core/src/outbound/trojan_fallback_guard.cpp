#include "outbound/trojan_fallback_guard.h"

#include "net/timeout.h"
#include "proto/trojan_request.h"

#include <array>

namespace clash::outbound {

FallbackGuard::FallbackGuard(std::string key, std::string server)
    : m_key(std::move(key)), m_server(std::move(server))
{}

net::awaitable<Status> FallbackGuard::check(OpenStream open)
{
    Verdict verdict = current();
    if (verdict == Verdict::Unknown) {
        auto probed = co_await probe(open);
        if (!probed)
            co_return Status::failure(probed.error());
        verdict = probed.value();
        remember(verdict);
    }
    if (verdict == Verdict::Refused)
        co_return refusal();
    co_return std::monostate();
}

Status FallbackGuard::refusal() const
{
    return Status::failure("trojan server " + m_server +
                           " did not accept the password: its fallback site answered");
}

FallbackGuard::Verdict FallbackGuard::current() const
{
    std::lock_guard lock(m_mutex);
    if (std::chrono::steady_clock::now() >= m_expires)
        return Verdict::Unknown;
    return m_verdict;
}

void FallbackGuard::remember(Verdict verdict)
{
    std::lock_guard lock(m_mutex);
    m_verdict = verdict;
    const auto keep = verdict == Verdict::Accepted
                          ? std::chrono::steady_clock::duration(kAcceptedFor)
                          : std::chrono::steady_clock::duration(kRefusedFor);
    m_expires = std::chrono::steady_clock::now() + keep;
}

net::awaitable<Result<FallbackGuard::Verdict>> FallbackGuard::probe(const OpenStream& open) const
{
    using R = Result<Verdict>;
    auto stream = co_await open();
    if (!stream)
        co_return R::failure(stream.error());
    auto request = proto::trojan::encodeRequest(m_key, {"127.0.0.1", 0});
    if (!request)
        co_return R::failure("trojan request could not be encoded");
    // The blank line completes a request head, so a fallback web server
    // answers at once instead of waiting for more.
    *request += "\r\n\r\n";
    net::Stream& server = *stream.value();
    if (auto [ec, n] = co_await server.write(asio::buffer(*request)); ec)
        co_return R::failure("trojan server " + m_server + " closed: " + ec.message());
    std::array<char, 256> answer;
    auto read = co_await net::withTimeout(server.readSome(asio::buffer(answer)), kProbeWait);
    server.close();
    // Silence is not a fallback we can see; the node keeps working as before.
    if (!read)
        co_return Verdict::Accepted;
    co_return std::get<1>(*read) > 0 ? Verdict::Refused : Verdict::Accepted;
}

} // namespace clash::outbound
