/*
 * Tests VmessStream and net::WsStream in memory, without sockets. ScriptedStream stands in for the
 * transport: it hands out prepared input in small pieces and records what the stream under test
 * writes. The helpers play the server with the project's own codecs, sealing replies or framing
 * messages, and decode the recorded bytes again. Each run has its own io_context, which runToEnd
 * drives until no work is left, so results may be inspected only after it returns.
 */
#include "net/ws_stream.h"
#include "outbound/vmess_stream.h"
#include "proto/websocket.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace clash;
using namespace clash::proto::vmess;
using clash::outbound::VmessStream;

namespace {

// The far end as a script: reads hand out `input` at most `piece` bytes at
// a time (split reads at every boundary), writes are recorded and may add to
// the input through `respond`, the way a server answers.
class ScriptedStream final : public net::Stream
{
public:
    // piece must be above zero: with 0 a read would succeed with no bytes, and a loop such as
    // readAll would not end.
    ScriptedStream(asio::io_context& context, size_t piece) : m_context(context), m_piece(piece) {}

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override
    {
        // The end is not final: if a later write adds input through respond, reading goes on from
        // m_at.
        if (m_at == input.size())
            co_return net::IoResult{asio::error::eof, 0};
        // The smallest limit wins: with piece 7, a 100-byte buffer and 3 bytes left, the read
        // gives 3.
        const size_t n = std::min({m_piece, buffer.size(), input.size() - m_at});
        std::memcpy(buffer.data(), input.data() + m_at, n);
        m_at += n;
        co_return net::IoResult{asio::error_code(), n};
    }
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override
    {
        const std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
        written.append(bytes);
        // respond gets everything written so far, not just this write, so it can recognise a
        // request that came in parts.
        if (respond)
            input += respond(written);
        co_return net::IoResult{asio::error_code(), buffer.size()};
    }
    net::awaitable<asio::error_code> waitReadable() override { co_return asio::error_code(); }
    // Only recorded, so a test can tell whether the stream above passed its half close down.
    void shutdownWrite() override { halfClosed = true; }
    void close() override {}
    net::Executor executor() override { return m_context.get_executor(); }

    std::string input;
    std::string written;
    // May be left empty for a far end that does not react to writes.
    std::function<std::string(std::string_view)> respond;
    bool halfClosed = false;

private:
    asio::io_context& m_context;
    size_t m_piece;
    // Index of the next byte to hand out; it does not pass input.size().
    size_t m_at = 0;
};

// A view without a copy, so the text must outlive the span.
std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Fixed keys let the test derive the same ciphers as the stream: bodyKey is 00 to 0F and bodyIv F0
// to FF. A reply must carry responseAuth to count as the answer to this request.
Request makeRequest(Security security)
{
    Request request;
    for (uint8_t i = 0; i < 16; ++i) {
        request.bodyKey[i] = i;
        request.bodyIv[i] = static_cast<uint8_t>(0xF0 | i);
    }
    request.responseAuth = 0x77;
    request.security = security;
    return request;
}

// What a server sends back: the response header, each payload as a chunk,
// the end chunk; one piece each.
std::vector<std::string>
serverPieces(const Request& request, const std::vector<std::string>& payloads, uint8_t responseAuth)
{
    const ResponseKeys keys = responseKeys(request);
    // The braces choose the list constructor, giving exactly four bytes with the zeros kept; a
    // text literal would end at the first zero.
    std::vector<std::string> pieces = {
        sealResponse(keys, std::string{static_cast<char>(responseAuth), 0, 0, 0})};
    // One codec seals all the chunks because VMess counts them into the nonce. The pieces
    // therefore open only in this order.
    ChunkCodec sealer(request.security, keys.key, keys.iv, request.options, true);
    // Sized for the largest payload and reused, as each sealed chunk is copied out. A payload must
    // not exceed kMaxPayload.
    std::vector<uint8_t> chunk(sealer.maxChunk(ChunkCodec::kMaxPayload));
    for (const auto& payload : payloads) {
        const size_t n = sealer.seal(bytesOf(payload), chunk.data());
        pieces.emplace_back(reinterpret_cast<const char*>(chunk.data()), n);
    }
    const size_t n = sealer.seal({}, chunk.data());
    pieces.emplace_back(reinterpret_cast<const char*>(chunk.data()), n);
    return pieces;
}

std::string serverReply(const Request& request, const std::vector<std::string>& payloads,
                        uint8_t responseAuth)
{
    std::string out;
    for (const auto& piece : serverPieces(request, payloads, responseAuth))
        out += piece;
    return out;
}

// The coroutine's captures live in the lambda object, and taking it by value keeps them alive
// until the run is over. run_for returns early once no work is left and the context is then
// stopped; if 20 seconds pass with work pending it is not, and the check fails.
template <typename F> void runToEnd(asio::io_context& context, F coroutine)
{
    asio::co_spawn(context, coroutine(), asio::detached);
    context.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(context.stopped()) << "a stream operation hung";
}

// Reads until an error; the bytes and the error that ended it.
net::awaitable<std::pair<std::string, asio::error_code>> readAll(net::Stream& stream, size_t size)
{
    std::string all;
    std::vector<char> buffer(size);
    for (;;) {
        auto [ec, n] = co_await stream.readSome(asio::buffer(buffer));
        // Appends before looking at the error, so bytes delivered together with it are kept.
        all.append(buffer.data(), n);
        if (ec)
            co_return std::pair{all, ec};
    }
}

} // namespace

TEST(VmessStream, ReassemblesTheServersChunksFromAnySplitOfReads)
{
    // Covers a short payload, the largest one allowed, a single byte and a middling one, so chunk
    // borders fall at uneven places in the reads.
    const std::vector<std::string> payloads = {"first", std::string(ChunkCodec::kMaxPayload, 'b'),
                                               "x", std::string(3000, 'c')};
    std::string expected;
    for (const auto& payload : payloads)
        expected += payload;
    for (Security security : {Security::Aes128Gcm, Security::Chacha20Poly1305, Security::None}) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{5000}, size_t{1} << 20}) {
            for (size_t bufferSize : {size_t{1}, size_t{100}, size_t{65536}}) {
                if (piece == 1 && bufferSize == 65536)
                    continue; // covered by the others; keeps the run short
                asio::io_context context;
                auto inner = std::make_unique<ScriptedStream>(context, piece);
                const Request request = makeRequest(security);
                // The input must be set before the move, when the script passes to the stream.
                inner->input = serverReply(request, payloads, request.responseAuth);
                VmessStream stream(std::move(inner), request);
                std::pair<std::string, asio::error_code> result;
                runToEnd(context, [&]() -> net::awaitable<void> {
                    result = co_await readAll(stream, bufferSize);
                });
                // The end chunk must surface as a plain end of file, not as an error.
                EXPECT_EQ(result.second, asio::error::eof);
                // Compares inside EXPECT_TRUE so that a mismatch prints sizes instead of kilobytes
                // of payload.
                EXPECT_TRUE(result.first == expected)
                    << static_cast<int>(security) << " piece " << piece << " buffer " << bufferSize
                    << ": " << result.first.size() << " bytes";
            }
        }
    }
}

TEST(VmessStream, ForgedCutOrRefusedRepliesEndWithAnError)
{
    const Request request = makeRequest(Security::Aes128Gcm);
    const auto pieces = serverPieces(request, {"payload"}, request.responseAuth);
    const std::string& header = pieces[0];
    const std::string& chunk = pieces[1];
    std::string corrupted = chunk;
    // A chunk starts with a 2-byte length, so index 5 lies in the sealed part. One flipped bit
    // there must fail the GCM tag.
    corrupted[5] ^= 1;
    struct Case
    {
        const char* name;
        std::string reply;
        asio::error_code expected;
    };
    // The error tells the caller how the reply went wrong. No bytes at all count as a refusal, and
    // 0x01 instead of the request's 0x77 as a foreign header. A cut within a chunk is a reset,
    // while a close on a chunk border reads as a normal end even without the end chunk.
    const Case cases[] = {
        {"refused user: nothing", "", asio::error::connection_refused},
        {"another request's header", serverReply(request, {}, 0x01), asio::error::access_denied},
        {"corrupted chunk", header + corrupted + pieces[2], asio::error::invalid_argument},
        {"cut inside a chunk", header + chunk.substr(0, chunk.size() - 3),
         asio::error::connection_reset},
        {"closed between chunks", header + chunk, asio::error::eof},
    };
    for (const Case& c : cases) {
        asio::io_context context;
        // Three bytes a read splits the header and the sealed chunks over several reads.
        auto inner = std::make_unique<ScriptedStream>(context, 3);
        inner->input = c.reply;
        VmessStream stream(std::move(inner), request);
        std::pair<std::string, asio::error_code> result;
        runToEnd(context, [&]() -> net::awaitable<void> { result = co_await readAll(stream, 64); });
        EXPECT_EQ(result.second, c.expected) << c.name;
    }
}

// The end chunk has no payload: with "none" nothing is sealed, and copying
// its zero bytes from the null buffer of an empty span was undefined.
TEST(VmessStream, WritesChunksTheServerCanOpenAndEndsWithAnEmptyOneForEveryCipher)
{
    std::string sent(300000, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes, so lost or swapped data
    // shows. For example, i = 10 gives 130 + 1 = 131.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 13 + i / 7);
    for (Security security : {Security::Aes128Gcm, Security::Chacha20Poly1305, Security::None}) {
        SCOPED_TRACE(static_cast<int>(security));
        asio::io_context context;
        auto inner = std::make_unique<ScriptedStream>(context, 1);
        // Ownership goes to the stream below, so this pointer is good only while that stream
        // lives.
        ScriptedStream* wire = inner.get();
        const Request request = makeRequest(security);
        VmessStream stream(std::move(inner), request);
        runToEnd(context, [&]() -> net::awaitable<void> {
            auto [ec, n] = co_await stream.write(asio::buffer(sent));
            EXPECT_FALSE(ec);
            // The count is of payload bytes taken, without the lengths and tags added on the wire.
            EXPECT_EQ(n, sent.size());
            // Not awaited: runToEnd also finishes work left on the context, so the end chunk is in
            // written before it is examined.
            stream.shutdownWrite();
        });
        EXPECT_FALSE(wire->halfClosed) << "the transport must stay open for the answer";
        // Requests are sealed with the request's own key and IV, whereas serverPieces derives the
        // response keys from them.
        ChunkCodec opener(request.security, request.bodyKey, request.bodyIv, request.options,
                          false);
        // A copy, because the chunks are opened in place.
        std::vector<uint8_t> bytes(wire->written.begin(), wire->written.end());
        std::string received;
        size_t at = 0;
        bool ended = false;
        // Each round needs the 2 bytes of the length field; fewer left over make the size check
        // after the loop fail.
        while (at + 2 <= bytes.size() && !ended) {
            const auto length = opener.openLength(bytes.data() + at);
            ASSERT_TRUE(length);
            // Must hold before opening, which would otherwise read beyond the vector.
            ASSERT_LE(at + 2 + length->total, bytes.size());
            ended = opener.isEnd(*length);
            ASSERT_TRUE(
                opener.open(bytes.data() + at + 2, length->sealed(), bytes.data() + at + 2));
            // The opened payload is shorter than the sealed part by the overhead: 116 sealed bytes
            // with a 16-byte tag yield 100. The end chunk adds nothing.
            received.append(reinterpret_cast<const char*>(bytes.data()) + at + 2,
                            length->sealed() - opener.overhead());
            at += 2 + length->total;
        }
        EXPECT_TRUE(ended);
        // Nothing may follow the end chunk.
        EXPECT_EQ(at, bytes.size());
        EXPECT_TRUE(received == sent);
    }
}

namespace {

namespace ws = proto::websocket;

// A WebSocket server's side of the script: answers the opening handshake.
std::string acceptHandshake(std::string_view written)
{
    // Returns nothing until the blank line that ends the request has been written.
    const size_t at = written.find("Sec-WebSocket-Key: ");
    if (at == std::string_view::npos || written.find("\r\n\r\n") == std::string_view::npos)
        return {};
    // 19 is the length of "Sec-WebSocket-Key: ", and 24 that of a 16-byte key in Base64.
    const std::string key(written.substr(at + 19, 24));
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           ws::acceptFor(key) + "\r\n\r\n";
}

std::string frame(ws::Opcode opcode, std::string_view payload, bool fin = true)
{
    std::array<uint8_t, ws::kMaxFrameHeader> header{};
    // The null mask makes this a server's frame, since only clients mask theirs.
    const size_t size = ws::encodeFrameHeader(header, opcode, payload.size(), nullptr);
    // Clears the top bit, FIN, to mark a message that continues: a text frame's first byte goes
    // from 0x81 to 0x01.
    if (!fin)
        header[0] &= 0x7F;
    return std::string(reinterpret_cast<const char*>(header.data()), size) + std::string(payload);
}

// The frames a client wrote after its handshake, unmasked.
std::vector<std::pair<ws::Opcode, std::string>> clientFrames(std::string_view written)
{
    std::vector<std::pair<ws::Opcode, std::string>> frames;
    // Expects a complete handshake request at the front and drops it with its blank line.
    written.remove_prefix(written.find("\r\n\r\n") + 4);
    while (!written.empty()) {
        const auto parse = ws::parseFrameHeader(written);
        EXPECT_EQ(parse.status, proto::ParseStatus::Complete);
        EXPECT_TRUE(parse.header.masked);
        // An incomplete header gives no size to advance by, so going on would loop forever.
        if (parse.status != proto::ParseStatus::Complete)
            break;
        std::string payload(written.substr(parse.header.size, parse.header.length));
        // Masking is an XOR, so applying the same mask again restores the payload.
        ws::applyMask(std::span(reinterpret_cast<uint8_t*>(payload.data()), payload.size()),
                      parse.header.mask);
        frames.emplace_back(parse.header.opcode, std::move(payload));
        written.remove_prefix(parse.header.size + parse.header.length);
    }
    return frames;
}

} // namespace

TEST(WsStream, DataFramesReadAsOneStreamAndPingsAreAnswered)
{
    // Beyond 65535 bytes, so the frame needs the 64-bit length form.
    const std::string big(70000, 'q');
    // Control frames sit between the data, and "de" with "f" is one message in two frames. Joined,
    // the data reads "abcdef" and then big. The close payload is status 1000, as 3 * 256 + 232.
    const std::string frames =
        frame(ws::Opcode::Binary, "abc") + frame(ws::Opcode::Ping, "are you there") +
        frame(ws::Opcode::Text, "de", false) + frame(ws::Opcode::Continuation, "f") +
        frame(ws::Opcode::Binary, big) + frame(ws::Opcode::Pong, "") +
        frame(ws::Opcode::Close, "\x03\xe8");
    for (size_t piece : {size_t{1}, size_t{5}, size_t{1} << 20}) {
        asio::io_context context;
        auto inner = std::make_unique<ScriptedStream>(context, piece);
        ScriptedStream* wire = inner.get();
        bool handshaken = false;
        wire->respond = [&handshaken, &frames](std::string_view written) {
            if (handshaken)
                return std::string();
            // Only the first write is answered, so the handshake request has to arrive in one
            // write.
            handshaken = true;
            // The frames follow the 101 response directly. With the largest piece one read can
            // take in both, and the stream must keep what lies beyond the handshake.
            return acceptHandshake(written) + frames;
        };
        net::WsStream stream(std::move(inner));
        // Starts non-empty, so a coroutine that did not run fails the check for "".
        std::string error = "not run";
        std::pair<std::string, asio::error_code> result;
        runToEnd(context, [&]() -> net::awaitable<void> {
            net::WebSocketOptions options{"example.test", "/path", {}};
            error = co_await stream.handshake(options);
            if (error.empty()) {
                co_await stream.write(asio::buffer(std::string_view("up")));
                result = co_await readAll(stream, 1000);
            }
        });
        ASSERT_EQ(error, "") << piece;
        EXPECT_EQ(result.second, asio::error::eof);
        EXPECT_TRUE(result.first == "abcdef" + big) << piece << ": " << result.first.size();
        const auto sent = clientFrames(wire->written);
        // The client's own message comes first, then a pong repeating the ping's text and a close
        // repeating the status. The server's pong gets no answer.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0], std::pair(ws::Opcode::Binary, std::string("up")));
        EXPECT_EQ(sent[1], std::pair(ws::Opcode::Pong, std::string("are you there")));
        EXPECT_EQ(sent[2], std::pair(ws::Opcode::Close, std::string("\x03\xe8")));
    }
}

TEST(WsStream, RefusesBadHandshakesAndMaskedServerFrames)
{
    // Returns the handshake's error and the one that ended reading. The second stays unset if the
    // handshake fails, since nothing is read then.
    const auto handshakeWith = [](std::function<std::string(std::string_view)> respond) {
        asio::io_context context;
        auto inner = std::make_unique<ScriptedStream>(context, 3);
        inner->respond = std::move(respond);
        net::WsStream stream(std::move(inner));
        std::string error;
        std::pair<std::string, asio::error_code> result;
        runToEnd(context, [&]() -> net::awaitable<void> {
            net::WebSocketOptions options{"h", "/", {}};
            error = co_await stream.handshake(options);
            if (error.empty())
                result = co_await readAll(stream, 64);
        });
        return std::pair{error, result.second};
    };
    EXPECT_NE(handshakeWith([](std::string_view) {
                  return std::string("HTTP/1.1 404 Not Found\r\n\r\n");
              }).first,
              "");
    // A server that sends nothing gives end of file at once, which must be reported as a failed
    // handshake.
    EXPECT_NE(handshakeWith([](std::string_view) { return std::string(); }).first, "");
    const ws::MaskKey mask = {1, 2, 3, 4};
    std::array<uint8_t, ws::kMaxFrameHeader> header{};
    // A masked frame without payload is just a header, so the mask bit alone must be enough for a
    // refusal.
    const size_t size = ws::encodeFrameHeader(header, ws::Opcode::Binary, 0, &mask);
    const auto masked = handshakeWith([&](std::string_view written) {
        return acceptHandshake(written) +
               std::string(reinterpret_cast<const char*>(header.data()), size);
    });
    // The handshake itself must pass, which shows that the error comes from the frame.
    EXPECT_EQ(masked.first, "");
    EXPECT_EQ(masked.second, asio::error::invalid_argument);
}
