/*
 * Plays a nameserver for tests: one coroutine receives queries, parses and counts them, and starts
 * a separate coroutine for each reply the script returns. The sockets are bound before the thread
 * starts to run the I/O context, so server() has a real port once construction ends. The script
 * runs on that thread, while the query counts are shared with the test's thread under a mutex.
 */
#include "scripted_nameserver.h"

namespace clash::test {

using asio::ip::udp;

ScriptedNameserver::ScriptedNameserver(Script script, bool v6)
    : m_script(std::move(script)), m_socket(m_io), m_otherPort(m_io), m_otherAddress(m_io)
{
    const auto address = asio::ip::make_address(v6 ? "::1" : "127.0.0.1");
    m_socket.open(v6 ? udp::v6() : udp::v4());
    m_socket.bind({address, 0});
    m_otherPort.open(v6 ? udp::v6() : udp::v4());
    m_otherPort.bind({address, 0});
    // An IPv4 socket takes the same port number as the IPv6 one. If that port is in use, ec
    // receives the error and the constructor goes on instead of throwing.
    if (v6) {
        asio::error_code ec;
        m_otherAddress.open(udp::v4());
        m_otherAddress.bind({asio::ip::make_address("127.0.0.1"), m_socket.local_endpoint().port()},
                            ec);
    }
    asio::co_spawn(m_io, serve(), asio::detached);
    m_thread = std::thread([this] { m_io.run(); });
}

ScriptedNameserver::~ScriptedNameserver()
{
    // serve() is still waiting for a datagram here, so without the stop run() would not return and
    // the join would hang.
    m_io.stop();
    m_thread.join();
}

std::string ScriptedNameserver::server() const
{
    const auto local = m_socket.local_endpoint();
    const std::string host = local.address().is_v6() ? "[::1]" : "127.0.0.1";
    return "udp://" + host + ":" + std::to_string(local.port());
}

size_t ScriptedNameserver::asked(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_asked.find(name);
    return found == m_asked.end() ? 0 : found->second;
}

asio::awaitable<void> ScriptedNameserver::serve()
{
    Message buffer(65535);
    for (;;) {
        udp::endpoint from;
        auto [ec, n] =
            co_await m_socket.async_receive_from(asio::buffer(buffer), from, net::kNoThrow);
        if (ec)
            co_return;
        const auto question = proto::dns::parseQuery(std::span(buffer.data(), n));
        if (!question)
            continue;
        {
            // Counted before the script runs, so a test that holds an answer already finds its
            // query in asked().
            std::lock_guard lock(m_mutex);
            ++m_asked[question->name];
        }
        // Each reply sleeps in its own coroutine, so a script returning delays of 200 ms and 0
        // gets the second one sent first, and new queries are still read meanwhile.
        for (auto& one : m_script(*question))
            asio::co_spawn(m_io, reply(std::move(one), from), asio::detached);
    }
}

asio::awaitable<void> ScriptedNameserver::reply(Reply reply, udp::endpoint to)
{
    if (reply.delay.count() > 0) {
        asio::steady_timer wait(m_io, reply.delay);
        co_await wait.async_wait(net::kNoThrow);
    }
    udp::socket* socket = &m_socket;
    if (reply.from == From::OtherPort) {
        socket = &m_otherPort;
    } else if (reply.from == From::OtherAddress) {
        socket = &m_otherAddress;
        to = udp::endpoint(asio::ip::make_address("127.0.0.1"),
                           to.port()); // the asker is dual-stack
    }
    co_await socket->async_send_to(asio::buffer(reply.bytes), to, net::kNoThrow);
}

Message responseTo(const proto::dns::Question& question, std::vector<proto::dns::Record> records,
                   proto::dns::Rcode rcode)
{
    return proto::dns::buildResponse(question, records, rcode);
}

proto::dns::Record aRecord(const std::string& name, const std::string& address, uint32_t ttl)
{
    const auto bytes = asio::ip::make_address_v4(address).to_bytes();
    return {name, proto::dns::kTypeA, proto::dns::kClassIn, ttl, {bytes.begin(), bytes.end()}};
}

} // namespace clash::test
