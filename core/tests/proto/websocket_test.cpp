/*
 * Checks the client half of WebSocket as plain functions on bytes, with no socket. The handshake
 * tests build an upgrade request from a key and judge the server's answer against the same key.
 * The frame tests write and parse headers, then mask payloads. Both parsers tell input that is
 * merely short from input that is wrong, since a reader waits on the first and gives up on the
 * second.
 */
#include "proto/websocket.h"

#include <gtest/gtest.h>
#include <vector>

using namespace clash::proto;
using namespace clash::proto::websocket;

namespace {

// The key and answer of the RFC 6455 handshake example.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Each field must bring its own line end; the one added here makes the blank line that closes the
// header.
std::string reply(const std::string& status, const std::string& fields)
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

// Taking int lets tests list bytes above 0x7F and zeros directly, where a string literal would
// need an explicit length.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

} // namespace

TEST(WebSocketHandshake, RequestCarriesTheUpgradeAndKey)
{
    const std::string request =
        encodeHandshake("example.com", "/chat?x=1", {{"User-Agent", "t"}}, kKey);
    EXPECT_EQ(request, std::string("GET /chat?x=1 HTTP/1.1\r\nHost: example.com\r\n"
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: ") +
                           kKey + "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: t\r\n\r\n");
    // A Host among the headers replaces the server name, written once.
    const std::string withHost = encodeHandshake("1.2.3.4", "", {{"host", "cdn.example"}}, kKey);
    // An empty path becomes /, and the Host field is recognised whatever its case.
    EXPECT_NE(withHost.find("GET / HTTP/1.1\r\nHost: cdn.example\r\n"), std::string::npos);
    EXPECT_EQ(withHost.find("host: cdn.example"), std::string::npos);
}

TEST(WebSocketHandshake, RefusesLineBreaksFromTheProfile)
{
    // Each case would change the request's structure: a line break in the host or path, a space
    // that splits the request line, a bare line feed in a value, and a colon inside a field name.
    EXPECT_EQ(encodeHandshake("h\r\nX: y", "/", {}, kKey), "");
    EXPECT_EQ(encodeHandshake("h", "/a\r\nX: y", {}, kKey), "");
    EXPECT_EQ(encodeHandshake("h", "/a b", {}, kKey), "");
    EXPECT_EQ(encodeHandshake("h", "/", {{"X", "v\nY: z"}}, kKey), "");
    EXPECT_EQ(encodeHandshake("h", "/", {{"X: a", "b"}}, kKey), "");
}

TEST(WebSocketHandshake, AcceptMatchesTheRfcExample)
{
    EXPECT_EQ(acceptFor(kKey), kAccept);
    const uint8_t nonce[16] = {};
    EXPECT_EQ(makeKey(nonce), "AAAAAAAAAAAAAAAAAAAAAA==");
}

TEST(WebSocketHandshake, ParsesServerAnswers)
{
    // Allowed variations on purpose: mixed case in names and values, upgrade as one item of a
    // list, and two spaces after a colon.
    const std::string good = "Upgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n"
                             "sec-websocket-accept:  " +
                             std::string(kAccept) + "\r\n";
    struct Case
    {
        std::string answer;
        ParseStatus status;
    };
    // The cut at 40 falls just behind the 34-byte status line, inside the first field. The invalid
    // answers have a wrong status, a wrong accept value, no Upgrade field, and a first line that
    // is not HTTP.
    const Case cases[] = {
        {reply("101 Switching Protocols", good), ParseStatus::Complete},
        {reply("101 Switching Protocols", good).substr(0, 40), ParseStatus::Incomplete},
        {reply("200 OK", good), ParseStatus::Invalid},
        {reply("101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: AAAA\r\n"),
         ParseStatus::Invalid},
        {reply("101 Switching Protocols",
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " + std::string(kAccept) + "\r\n"),
         ParseStatus::Invalid},
        {"SSH-2.0-OpenSSH\r\n\r\n", ParseStatus::Invalid},
    };
    for (const Case& c : cases) {
        const auto result = parseHandshakeReply(c.answer, kKey);
        EXPECT_EQ(result.status, c.status) << c.answer;
        if (c.status == ParseStatus::Invalid) {
            EXPECT_FALSE(result.error.empty());
        }
    }
    // Frames right behind the answer are left for the frame reader.
    const std::string answer = reply("101 Switching Protocols", good);
    EXPECT_EQ(parseHandshakeReply(answer + "\x82\x01z", kKey).consumed, answer.size());
}

TEST(WebSocketFrame, HeadersRoundTripAtEveryLengthBoundary)
{
    const MaskKey mask = {1, 2, 3, 4};
    struct Case
    {
        uint64_t length;
        size_t size; // without the mask
    };
    // A length up to 125 fits in the second byte. From 126 to 65535 two more bytes follow, and
    // from 65536 on eight more, giving headers of 2, 4 and 10 bytes.
    const Case cases[] = {{0, 2},     {125, 2},    {126, 4},
                          {65535, 4}, {65536, 10}, {(uint64_t(1) << 40) + 7, 10}};
    for (const Case& c : cases) {
        // The cast gives both list entries the same pointer type, which the braces need. A null
        // key means an unmasked frame, and a mask adds 4 bytes.
        for (const MaskKey* key : {static_cast<const MaskKey*>(nullptr), &mask}) {
            std::array<uint8_t, kMaxFrameHeader> out{};
            const size_t size = encodeFrameHeader(out, Opcode::Binary, c.length, key);
            EXPECT_EQ(size, c.size + (key ? 4 : 0));
            const std::string wire(reinterpret_cast<const char*>(out.data()), size);
            // Every shorter piece has to ask for more, including cuts inside the extended length
            // or the mask.
            for (size_t cut = 0; cut < size; ++cut)
                EXPECT_EQ(parseFrameHeader(wire.substr(0, cut)).status, ParseStatus::Incomplete)
                    << c.length << " cut at " << cut;
            const auto parsed = parseFrameHeader(wire);
            ASSERT_EQ(parsed.status, ParseStatus::Complete);
            EXPECT_TRUE(parsed.header.fin);
            EXPECT_EQ(parsed.header.opcode, Opcode::Binary);
            EXPECT_EQ(parsed.header.length, c.length);
            EXPECT_EQ(parsed.header.size, size);
            EXPECT_EQ(parsed.header.masked, key != nullptr);
            if (key) {
                EXPECT_EQ(parsed.header.mask, mask);
            }
        }
    }
}

TEST(WebSocketFrame, RejectsFramesNoServerMaySend)
{
    const std::string cases[] = {
        bytes({0xC2, 0x00}),                            // RSV1 without an extension
        bytes({0x83, 0x00}),                            // reserved opcode
        bytes({0x89, 0x7E, 0x00, 0x80}),                // ping longer than 125
        bytes({0x09, 0x00}),                            // fragmented ping
        bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), // length with the top bit
    };
    for (const auto& wire : cases)
        EXPECT_EQ(parseFrameHeader(wire).status, ParseStatus::Invalid);
    EXPECT_EQ(parseFrameHeader(bytes({0x01, 0x03})).header.fin, false); // fragmented text is data
}

TEST(WebSocketFrame, MaskingMatchesTheRfcExampleInAnySplit)
{
    // "Hello" masked with 37 fa 21 3d.
    const MaskKey mask = {0x37, 0xfa, 0x21, 0x3d};
    const std::string expected = bytes({0x7f, 0x9f, 0x4d, 0x51, 0x58});
    // The last argument is the position in the payload, so a second piece goes on with the right
    // mask byte. The o at position 4 uses mask[0] again: 6f ^ 37 = 58. Cuts at 0 and 5 also cover
    // empty pieces.
    for (size_t cut = 0; cut <= 5; ++cut) {
        std::vector<uint8_t> data = {'H', 'e', 'l', 'l', 'o'};
        applyMask(std::span(data.data(), cut), mask, 0);
        applyMask(std::span(data.data() + cut, 5 - cut), mask, cut);
        EXPECT_EQ(std::string(data.begin(), data.end()), expected) << cut;
    }
    // Long payloads (the word-at-a-time path) unmask to themselves.
    std::vector<uint8_t> payload(1000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    auto copy = payload;
    // Starts 3 bytes in, with position 3 to match, so the data begins off a word boundary and with
    // mask[3].
    applyMask(std::span(copy.data() + 3, copy.size() - 3), mask, 3);
    for (size_t i = 3; i < copy.size(); ++i)
        ASSERT_EQ(copy[i], payload[i] ^ mask[i % 4]) << i;
}
