/*
 * Writes broken or unfinished requests straight to the mixed port and checks that the engine
 * answers as expected and keeps serving. exchange() collects the reply until the server closes,
 * and a normal curl request through the same port then shows that the listener survived. The
 * second test abandons handshakes halfway and waits for the tracked connections to drain.
 */
#include "engine_fixture.h"
#include "raw_client.h"

#include <chrono>
#include <thread>

using namespace clash::test;
using namespace std::string_literals;

namespace {

class MalformedTest : public EngineFixture
{};

} // namespace

TEST_F(MalformedTest, BadBytesGetAnErrorReplyOrACloseAndServingGoesOn)
{
    ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n"));
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string replyPrefix; // empty: the server just closes
    };
    // The s suffix keeps the bytes after a zero. The "socks5 bind" input has its first zero in
    // third place, so as a plain literal it would shrink to two bytes.
    const Case cases[] = {
        {"origin-form", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"garbage line", "HELLO\r\n\r\n", "HTTP/1.1 400"},
        {"bad header", "GET http://a/ HTTP/1.1\r\nNo colon\r\n\r\n", "HTTP/1.1 400"},
        {"huge head", "GET http://a/ HTTP/1.1\r\nX: " + std::string(20000, 'a'), "HTTP/1.1 431"},
        {"smuggling",
         "POST http://a/ HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400"},
        {"binary", "\x16\x03\x01\x02\x00"s, "HTTP/1.1 400"},
        {"socks5 no methods", "\x05\x00"s, ""},
        {"socks5 bind", "\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s,
         "\x05\x00\x05\x07"s},
        {"socks5 address type", "\x05\x01\x00\x05\x01\x00\x09"s, "\x05\x00\x05\x08"s},
        {"socks4 bind", "\x04\x02\x00\x50\x7f\x00\x00\x01\x00"s, "\x00\x5b"s},
        {"socks5 unreachable", "\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01"s,
         "\x05\x00\x05\x04"s},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(m_mixed, c.bytes);
        // substr stops at the end of a short reply, so that fails the comparison instead of
        // throwing. An empty prefix would match any reply, which is why emptiness is checked
        // separately below.
        EXPECT_EQ(reply.substr(0, c.replyPrefix.size()), c.replyPrefix) << c.what;
        if (c.replyPrefix.empty()) {
            EXPECT_TRUE(reply.empty()) << c.what;
        }
        EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello") << c.what;
    }
}

TEST_F(MalformedTest, ClientsThatVanishMidHandshakeLeaveNothingBehind)
{
    ASSERT_TRUE(load("rules:\n  - MATCH,DIRECT\n"));
    // A limit of zero makes exchange() return without waiting for a reply, and its socket closes
    // on return with the handshake unfinished.
    for (const auto& partial :
         {"\x05"s, "\x05\x01\x00\x05\x01"s, "CONNECT 127.0.0.1:1"s, "\x04\x01"s})
        exchange(m_mixed, partial, std::chrono::seconds(0));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    // Sessions end on the engine's own threads; curl may return before the
    // last one has left the tracker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_engine.connections()["connections"].empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_engine.connections()["connections"].empty());
}
