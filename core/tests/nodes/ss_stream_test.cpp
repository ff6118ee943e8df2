/*
 * Tests ShadowsocksStream against a hand-driven peer on the same io_context: the fixture joins the
 * stream to a plain socket, and the test's server coroutine opens and seals chunks itself with
 * ChunkOpener and ChunkSealer. Each test builds a server and a client coroutine and passes both to
 * run(), which drives them on the calling thread until neither has work left. Results are stored
 * in locals of the test and checked after run() returns.
 */
#include "net/tcp_stream.h"
#include "outbound/shadowsocks_stream.h"

#include <gtest/gtest.h>

using namespace clash;
using namespace clash::proto::shadowsocks;
using clash::outbound::ShadowsocksStream;

namespace {

const CipherSpec kSpec = *findCipher("aes-128-gcm");
const std::string kKey = passwordToKey("stream-test", kSpec.keySize);
const std::string kHeader = *encodeTargetHeader({"example.com", 443});

// A Shadowsocks stream over a loopback connection whose far end is a bare
// socket playing the server, so the test sees exactly what crosses the wire.
class ShadowsocksStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { connect(); }

    void connect()
    {
        asio::ip::tcp::acceptor acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket client(m_context);
        // One thread can connect before it accepts, because the system completes the connection
        // from the listen queue. The acceptor closes on return, which does not affect the accepted
        // socket.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(m_server);
        m_stream = std::make_unique<ShadowsocksStream>(
            std::make_unique<net::TcpStream>(std::move(client)), kSpec, kKey, kHeader);
    }

    // Runs the coroutines to completion, with a watchdog against a hang.
    void run(net::awaitable<void> server, net::awaitable<void> client)
    {
        asio::co_spawn(m_context, std::move(server), asio::detached);
        asio::co_spawn(m_context, std::move(client), asio::detached);
        // run_for returns early when the work is done and leaves the context stopped; if an
        // operation is still pending after 20 seconds, it is not stopped. The lambdas that made
        // the coroutines must outlive this call, since the coroutines use their captures.
        m_context.run_for(std::chrono::seconds(20));
        EXPECT_TRUE(m_context.stopped()) << "a stream operation hung";
    }

    // What the server opens from the client, one open() result per entry.
    net::awaitable<std::vector<std::string>> serverOpen(size_t plainBytes)
    {
        std::vector<std::string> pieces;
        size_t total = 0;
        std::string wire;
        std::vector<uint8_t> out(kMaxPayload);
        std::array<char, 4096> chunk;
        while (total < plainBytes) {
            auto [ec, n] = co_await m_server.async_read_some(asio::buffer(chunk), net::kNoThrow);
            if (ec)
                break;
            // A read may end in the middle of a chunk, so bytes gather in wire and only what
            // open() consumed is removed.
            wire.append(chunk.data(), n);
            const auto step = m_opener.open(reinterpret_cast<const uint8_t*>(wire.data()),
                                            wire.size(), out.data(), out.size());
            if (step.status == ChunkOpener::Status::Invalid)
                break;
            wire.erase(0, step.consumed);
            if (step.produced > 0)
                pieces.emplace_back(reinterpret_cast<const char*>(out.data()), step.produced);
            total += step.produced;
        }
        co_return pieces;
    }

    // Sends bytes to the client in pieces of `piece` bytes.
    net::awaitable<void> serverSend(std::string bytes, size_t piece)
    {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            co_await asio::async_write(m_server, asio::buffer(bytes.data() + at, n), net::kNoThrow);
        }
    }

    // Reads from the client side with a small buffer until an error or end.
    net::awaitable<asio::error_code> clientReadAll(std::string& into, size_t bufferSize)
    {
        std::vector<char> buffer(bufferSize);
        for (;;) {
            auto [ec, n] = co_await m_stream->readSome(asio::buffer(buffer));
            // Appended before the error check, so bytes delivered together with an error are kept.
            into.append(buffer.data(), n);
            if (ec)
                co_return ec;
        }
    }

    void shutdownServer()
    {
        asio::error_code ignored;
        m_server.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }

    static std::string sealed(ChunkSealer& sealer, const std::string& plain)
    {
        std::string out(sealer.sealedSize(plain.size()), '\0');
        out.resize(sealer.seal(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                               reinterpret_cast<uint8_t*>(out.data())));
        return out;
    }

    asio::io_context m_context;
    asio::ip::tcp::socket m_server{m_context};
    ChunkOpener m_opener{kSpec, kKey};
    std::unique_ptr<ShadowsocksStream> m_stream;
};

std::string pattern(size_t size)
{
    std::string out(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: at 256 the product's low
    // byte is 0, just as at 0, but the term makes it 1.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 131 + i / 251);
    return out;
}

} // namespace

TEST_F(ShadowsocksStreamTest, HeaderRidesInTheFirstChunkAndSmallReadsGetEveryByte)
{
    const std::string answer = pattern(100000);
    std::vector<std::string> opened;
    std::string received;
    asio::error_code end;
    auto server = [&]() -> net::awaitable<void> {
        opened = co_await serverOpen(kHeader.size() + 5);
        ChunkSealer sealer(kSpec, kKey);
        // Pieces of 777 bytes and reads of 1000 do not line up with chunk ends, so the stream must
        // hold partial chunks and unread plaintext between calls.
        co_await serverSend(sealed(sealer, answer), 777);
        shutdownServer();
    };
    auto client = [&]() -> net::awaitable<void> {
        auto [ec, n] = co_await m_stream->write(asio::buffer("hello", 5));
        EXPECT_FALSE(ec);
        // The count covers the caller's bytes only, not the header sent with them.
        EXPECT_EQ(n, 5u);
        end = co_await clientReadAll(received, 1000);
    };
    run(server(), client());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], kHeader + "hello");
    EXPECT_EQ(received, answer);
    EXPECT_EQ(end, asio::error::eof);
}

TEST_F(ShadowsocksStreamTest, HeaderGoesAloneWhenTheClientOnlyReads)
{
    std::vector<std::string> opened;
    std::string received;
    auto server = [&]() -> net::awaitable<void> {
        // The answer waits for the header, so if a read did not send it, both sides would wait
        // until the watchdog in run() reports it.
        opened = co_await serverOpen(kHeader.size());
        ChunkSealer sealer(kSpec, kKey);
        co_await serverSend(sealed(sealer, "banner"), 1000);
        shutdownServer();
    };
    auto client = [&]() -> net::awaitable<void> { co_await clientReadAll(received, 64 * 1024); };
    run(server(), client());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], kHeader);
    EXPECT_EQ(received, "banner");
}

TEST_F(ShadowsocksStreamTest, CutOrForgedAnswersAreErrorsNotAnEnd)
{
    ChunkSealer sealer(kSpec, kKey);
    const std::string first = sealed(sealer, "first");
    // Sealed after first by the same sealer, so it opens only in that order. It takes 2 + 16 bytes
    // for the sealed length and 6 + 16 for the payload, 40 in all; the cut at 20 below falls two
    // bytes into the payload.
    const std::string second = sealed(sealer, "second");
    ChunkSealer stranger(kSpec, passwordToKey("another password", kSpec.keySize));
    struct Case
    {
        const char* name;
        std::string wire;
        std::string expectRead;
        bool cleanEnd;
    };
    const Case cases[] = {
        {"ends between chunks", first + second, "firstsecond", true},
        {"ends inside a chunk", first + second.substr(0, 20), "first", false},
        {"ends inside the salt", first.substr(0, 7), "", false},
        {"sealed with another key", sealed(stranger, "forged"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        asio::error_code end;
        auto server = [&]() -> net::awaitable<void> {
            co_await serverOpen(kHeader.size());
            co_await serverSend(c.wire, 5);
            shutdownServer();
        };
        auto client = [&]() -> net::awaitable<void> {
            co_await m_stream->write(asio::buffer("x", 1));
            end = co_await clientReadAll(received, 64 * 1024);
        };
        // The last run left the context stopped, and a stopped context runs nothing until it is
        // restarted.
        m_context.restart();
        run(server(), client());
        EXPECT_EQ(received, c.expectRead);
        EXPECT_EQ(end == asio::error::eof, c.cleanEnd) << end.message();
        EXPECT_TRUE(end);
        m_stream.reset();
        // The socket must be closed before connect() can accept into it again, and the opener is
        // replaced because the new connection starts with a salt of its own.
        m_server.close();
        m_opener = ChunkOpener(kSpec, kKey);
        connect();
    }
}
