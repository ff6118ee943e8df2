/*
 * Holds a request back until a first write takes it along or a reader, after a short pause, sends
 * it alone. Whoever moves the state out of Pending sends the request, and both ways end in Sent,
 * after which calls go straight to the inner stream. One timer lets a writer or a half-close cut
 * the reader's pause short; the other holds a writer back while the request travels alone. No lock
 * guards this state, so calls must not run in parallel.
 */
#include "outbound/leading_request_stream.h"

namespace clash::outbound {

LeadingRequestStream::LeadingRequestStream(std::unique_ptr<net::Stream> inner, std::string request)
    : m_inner(std::move(inner)), m_request(std::move(request)), m_pause(m_inner->executor()),
      m_sent(m_inner->executor(), asio::steady_timer::time_point::max())
{}

net::awaitable<net::IoResult> LeadingRequestStream::write(asio::const_buffer buffer)
{
    if (m_state == State::Sent)
        return m_inner->write(buffer);
    return writeFirst(buffer);
}

net::awaitable<net::IoResult> LeadingRequestStream::writeFirst(asio::const_buffer payload)
{
    // A reader is sending the request, and the payload must stay behind it on the wire.
    if (m_state == State::SendingAlone) {
        co_await m_sent.async_wait(net::kNoThrow);
        if (m_closed || m_state != State::Sent)
            co_return net::IoResult{asio::error::operation_aborted, 0};
        co_return co_await m_inner->write(payload);
    }
    // Changed before the pause is cancelled, so the woken reader sees that the request is taken.
    m_state = State::SendingWithPayload;
    m_pause.cancel();
    // One copy of the first payload, once per connection, buys one packet less.
    std::string first = std::move(m_request);
    const size_t requestSize = first.size();
    first.append(static_cast<const char*>(payload.data()), payload.size());
    auto [ec, n] = co_await m_inner->write(asio::buffer(first));
    markSent();
    // The caller hears only of its own bytes: with a 60-byte request, 160 written gives 100, and
    // 40 written gives 0 instead of wrapping round.
    co_return net::IoResult{ec, n > requestSize ? n - requestSize : 0};
}

net::awaitable<asio::error_code> LeadingRequestStream::sendRequestAlone()
{
    if (m_state == State::Pending && !m_shutdownAfterRequest && !m_closed) {
        m_pause.expires_after(kPayloadPause);
        co_await m_pause.async_wait(net::kNoThrow);
    }
    if (m_closed)
        co_return asio::error::operation_aborted;
    if (m_state != State::Pending)
        co_return asio::error_code(); // a writer took the request along
    m_state = State::SendingAlone;
    auto [ec, n] = co_await m_inner->write(asio::buffer(m_request));
    // Cleared only now, because the write was reading from this string.
    m_request.clear();
    markSent();
    if (m_shutdownAfterRequest && !ec)
        m_inner->shutdownWrite();
    co_return ec;
}

void LeadingRequestStream::markSent()
{
    m_state = State::Sent;
    m_sent.cancel();
}

net::awaitable<net::IoResult> LeadingRequestStream::readSome(asio::mutable_buffer buffer)
{
    if (m_state != State::Pending)
        return m_inner->readSome(buffer);
    return readAfterRequest(buffer);
}

net::awaitable<net::IoResult> LeadingRequestStream::readAfterRequest(asio::mutable_buffer buffer)
{
    // The server says nothing before it has the request.
    if (auto ec = co_await sendRequestAlone())
        co_return net::IoResult{ec, 0};
    co_return co_await m_inner->readSome(buffer);
}

net::awaitable<asio::error_code> LeadingRequestStream::waitReadable()
{
    if (m_state != State::Pending)
        return m_inner->waitReadable();
    return waitReadableAfterRequest();
}

net::awaitable<asio::error_code> LeadingRequestStream::waitReadableAfterRequest()
{
    if (auto ec = co_await sendRequestAlone())
        co_return ec;
    co_return co_await m_inner->waitReadable();
}

std::optional<net::IoResult> LeadingRequestStream::readNow(asio::mutable_buffer buffer)
{
    // Sending the request would mean waiting, so nothing is reported ready; readSome or
    // waitReadable gets it sent.
    if (m_state == State::Pending)
        return std::nullopt;
    return m_inner->readNow(buffer);
}

void LeadingRequestStream::shutdownWrite()
{
    if (m_state == State::Sent) {
        m_inner->shutdownWrite();
        return;
    }
    // The client is done without a payload: the request must still go out,
    // then the half-close.
    m_shutdownAfterRequest = true;
    m_pause.cancel();
}

void LeadingRequestStream::close()
{
    // Set before the cancels, so that woken waiters give up instead of sending.
    m_closed = true;
    m_pause.cancel();
    m_sent.cancel();
    m_inner->close();
}

} // namespace clash::outbound
