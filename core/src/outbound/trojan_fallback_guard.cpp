/*
 * Finds out whether a trojan server takes the password by comparing its answer to the real key
 * with its answer to a random one. check first asks for a kept verdict and probes only when there
 * is none or it has expired, then stores the new one. A mutex guards the verdict and its expiry
 * together. Failed probes are not stored, so the next check tries again.
 */
#include "outbound/trojan_fallback_guard.h"

#include "net/timeout.h"
#include "proto/trojan_request.h"

#include <array>
#include <random>

namespace clash::outbound {
namespace {

// A key no user has, to see how the server answers a refused password.
std::string unknownKey()
{
    // Fresh random numbers give each probe a different key, so it is practically never one that a
    // user holds.
    std::random_device random;
    std::string seed;
    for (int i = 0; i < 4; ++i)
        seed += std::to_string(random());
    return proto::trojan::passwordKey("no user has this password " + seed);
}

} // namespace

FallbackGuard::FallbackGuard(std::string key, std::string server)
    : m_key(std::move(key)), m_server(std::move(server))
{}

// No value means that a probe is needed; a value is the final answer, success or refusal.
std::optional<Status> FallbackGuard::kept() const
{
    switch (current()) {
    case Verdict::Accepted:
        return Status(std::monostate());
    case Verdict::Refused:
        return refusal();
    case Verdict::Unknown:
        break;
    }
    return std::nullopt;
}

net::awaitable<Status> FallbackGuard::check(OpenStream open)
{
    if (auto verdict = kept())
        co_return std::move(*verdict);
    // The lock is not held during the probe, so checks running at the same time may each probe,
    // and the last to finish sets the verdict.
    auto probed = co_await probe(open);
    if (!probed)
        co_return Status::failure(probed.error());
    remember(probed.value());
    if (probed.value() == Verdict::Refused)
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
    // The two outcomes are kept for different times; the casts give both branches one type.
    const auto keep = verdict == Verdict::Accepted
                          ? std::chrono::steady_clock::duration(kAcceptedFor)
                          : std::chrono::steady_clock::duration(kRefusedFor);
    m_expires = std::chrono::steady_clock::now() + keep;
}

net::awaitable<Result<std::string>> FallbackGuard::firstLineOfAnswer(const OpenStream& open,
                                                                     const std::string& key) const
{
    using R = Result<std::string>;
    auto stream = co_await open();
    if (!stream)
        co_return R::failure(stream.error());
    auto request = proto::trojan::encodeRequest(key, {"127.0.0.1", 0});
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
    // One read is enough, so the connection is closed whether or not an answer came.
    server.close();
    if (!read)
        co_return std::string(); // silence: nothing we can tell a fallback by
    // The read's error is not examined, so a close without data gives an empty line, just like
    // silence.
    const std::string_view got(answer.data(), std::get<1>(*read));
    const size_t end = got.find('\n');
    // Only the first line counts, because later ones, such as a Date header, can differ between
    // two equal answers. From "HTTP/1.1 400 Bad Request" and its headers, just that line is kept.
    co_return std::string(end == std::string_view::npos ? got : got.substr(0, end + 1));
}

net::awaitable<Result<FallbackGuard::Verdict>> FallbackGuard::probe(const OpenStream& open) const
{
    using R = Result<Verdict>;
    auto mine = co_await firstLineOfAnswer(open, m_key);
    if (!mine)
        co_return R::failure(mine.error());
    // A fallback would have answered, so silence counts as acceptance and spares the second
    // connection.
    if (mine->empty())
        co_return Verdict::Accepted;
    auto unknown = co_await firstLineOfAnswer(open, unknownKey());
    if (!unknown)
        co_return R::failure(unknown.error());
    // The same line for both keys means the server did not tell them apart: two identical 400
    // lines give Refused, while a 400 against silence gives Accepted.
    co_return unknown.value() == mine.value() ? Verdict::Refused : Verdict::Accepted;
}

} // namespace clash::outbound
