/*
 * Checks when a stream that carries a leading request puts it on the wire: with the first payload,
 * alone when the far end speaks first, or at a half-close without payload. The fixture joins the
 * stream to a bare server socket. Each test writes the two ends as coroutines, hands them to run()
 * and compares what arrived once they have finished.
 */
#include "net/tcp_stream.h"
#include "outbound/leading_request_stream.h"

#include <gtest/gtest.h>

using namespace clash;
using clash::outbound::LeadingRequestStream;

namespace {

// A trojan stream over a plain loopback connection; the far end is a bare
// socket, so the test sees exactly what goes on the wire.
class LeadingRequestStreamTest : public ::testing::Test
{
protected:
    // Port 0 lets the system choose. The connection completes in the listen backlog, so connect
    // and accept can follow each other on one thread.
    void SetUp() override
    {
        asio::ip::tcp::acceptor acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket client(m_context);
        client.connect(acceptor.local_endpoint());
        acceptor.accept(m_server);
        m_stream = std::make_unique<LeadingRequestStream>(
            std::make_unique<net::TcpStream>(std::move(client)), "REQUEST\r\n");
    }

    // Runs the coroutines to completion, with a watchdog against a hang.
    void run(std::vector<net::awaitable<void>> tasks)
    {
        // Nothing runs until run_for below. The tasks then start in the order given, so a reader
        // placed first is already waiting when the writer begins.
        for (auto& task : tasks)
            asio::co_spawn(m_context, std::move(task), asio::detached);
        // Returns when no work is left or the time is up; the context counts as stopped only in
        // the first case.
        m_context.run_for(std::chrono::seconds(20));
        EXPECT_TRUE(m_context.stopped()) << "a stream operation hung";
    }

    net::awaitable<std::string> serverRead()
    {
        std::array<char, 256> chunk;
        auto [ec, n] = co_await m_server.async_read_some(asio::buffer(chunk), net::kNoThrow);
        // An error comes back as its message in angle brackets, so callers can tell it from data
        // by the leading '<'.
        co_return ec ? "<" + ec.message() + ">" : std::string(chunk.data(), n);
    }

    // Declared first so that it is destroyed last: the socket and the stream both depend on it.
    asio::io_context m_context;
    asio::ip::tcp::socket m_server{m_context};
    std::unique_ptr<LeadingRequestStream> m_stream;
};

} // namespace

TEST_F(LeadingRequestStreamTest, TheRequestTravelsWithTheFirstPayload)
{
    std::string firstRead;
    std::string reply;
    size_t written = 0;
    // As the relay does: the reading side is already waiting.
    auto reader = [&]() -> net::awaitable<void> {
        std::array<char, 64> chunk;
        auto [ec, n] = co_await m_stream->readSome(asio::buffer(chunk));
        reply.assign(chunk.data(), n);
    };
    auto client = [&]() -> net::awaitable<void> {
        auto [ec, n] = co_await m_stream->write(asio::buffer(std::string_view("GET /")));
        written = n;
        co_await m_stream->write(asio::buffer(std::string_view(" more")));
    };
    auto server = [&]() -> net::awaitable<void> {
        firstRead = co_await serverRead();
        co_await asio::async_write(m_server, asio::buffer(std::string_view("answer")),
                                   net::kNoThrow);
    };
    // The lambdas stay named locals because a coroutine reaches its captures through the lambda
    // object, which must live until run() returns.
    std::vector<net::awaitable<void>> tasks;
    tasks.push_back(reader());
    tasks.push_back(client());
    tasks.push_back(server());
    run(std::move(tasks));
    // The request takes 9 characters and "GET /" 5, hence 14. The rest is ignored since " more"
    // may arrive in the same read.
    EXPECT_EQ(firstRead.substr(0, 14), "REQUEST\r\nGET /");
    EXPECT_EQ(written, 5u); // the request is not counted as payload
    EXPECT_EQ(reply, "answer");
}

TEST_F(LeadingRequestStreamTest, TheRequestLeavesAloneWhenTheFarEndSpeaksFirst)
{
    std::string request;
    std::string banner;
    auto client = [&]() -> net::awaitable<void> {
        // No payload is written here and the server answers only after reading, so the wait itself
        // has to send the request. On an error the banner stays empty and the test fails.
        if (co_await m_stream->waitReadable())
            co_return;
        std::array<char, 64> chunk;
        auto [ec, n] = co_await m_stream->readSome(asio::buffer(chunk));
        banner.assign(chunk.data(), n);
    };
    auto server = [&]() -> net::awaitable<void> {
        request = co_await serverRead();
        co_await asio::async_write(m_server, asio::buffer(std::string_view("220 ready")),
                                   net::kNoThrow);
    };
    std::vector<net::awaitable<void>> tasks;
    tasks.push_back(client());
    tasks.push_back(server());
    run(std::move(tasks));
    EXPECT_EQ(request, "REQUEST\r\n");
    EXPECT_EQ(banner, "220 ready");
}

TEST_F(LeadingRequestStreamTest, AHalfCloseWithoutPayloadStillSendsTheRequest)
{
    std::string received;
    auto reader = [&]() -> net::awaitable<void> {
        std::array<char, 64> chunk;
        co_await m_stream->readSome(asio::buffer(chunk));
    };
    auto client = [&]() -> net::awaitable<void> {
        m_stream->shutdownWrite();
        co_return;
    };
    auto server = [&]() -> net::awaitable<void> {
        // Collects parts until the bracketed error text, which is how the end of the stream shows
        // up. The request may arrive in one read or several.
        for (;;) {
            const std::string part = co_await serverRead();
            if (part.empty() || part.front() == '<')
                break;
            received += part;
        }
        m_server.close(); // lets the client's reader finish
    };
    std::vector<net::awaitable<void>> tasks;
    tasks.push_back(reader());
    tasks.push_back(client());
    tasks.push_back(server());
    run(std::move(tasks));
    EXPECT_EQ(received, "REQUEST\r\n"); // then end of stream, not a hang
}

TEST_F(LeadingRequestStreamTest, CloseWakesAReaderWaitingForThePayload)
{
    // Starts out as "no error", so the final check holds only if the pending read really ended
    // with one.
    asio::error_code readError;
    auto reader = [&]() -> net::awaitable<void> {
        std::array<char, 64> chunk;
        auto [ec, n] = co_await m_stream->readSome(asio::buffer(chunk));
        readError = ec;
    };
    auto client = [&]() -> net::awaitable<void> {
        m_stream->close();
        co_return;
    };
    std::vector<net::awaitable<void>> tasks;
    tasks.push_back(reader());
    tasks.push_back(client());
    run(std::move(tasks));
    EXPECT_TRUE(readError);
}
