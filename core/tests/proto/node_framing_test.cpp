// The framings of the newer node protocols: VLESS, trojan's UDP frames,
// Mux.Cool and simple-obfs.
#include "proto/mux_cool.h"
#include "proto/simple_obfs.h"
#include "proto/trojan_request.h"
#include "proto/vless.h"

#include <gtest/gtest.h>

using namespace clash::proto;
using namespace std::string_literals;

// Checks request bytes against literals written out by hand, since no decoder for requests is used
// here, and then reads the server's short response header.
TEST(Vless, RequestAndResponseBytes)
{
    const auto uuid = vmess::parseUuid("00112233-4455-6677-8899-aabbccddeeff").value();
    const std::string id = "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"s;
    // After the zero version byte and the 16 id bytes come an empty add-on length, the command,
    // the port (0x01bb is 443) and only then the address, whose type 1 means IPv4.
    EXPECT_EQ(vless::encodeRequest(uuid, vless::kCmdTcp, {"10.0.0.1", 443}),
              "\x00"s + id + "\x00\x01\x01\xbb\x01\x0a\x00\x00\x01"s);
    // A host name has address type 2 here, not the 3 that the trojan frames below use, and is
    // preceded by its length, 8.
    EXPECT_EQ(vless::encodeRequest(uuid, vless::kCmdUdp, {"dns.test", 53}),
              "\x00"s + id + "\x00\x02\x00\x35\x02\x08"s + "dns.test");
    // The name's length must fit one byte, so 256 characters give an empty string instead of a
    // request.
    EXPECT_TRUE(vless::encodeRequest(uuid, vless::kCmdTcp, {std::string(256, 'a'), 1}).empty());

    // The second byte counts the bytes that follow it: "00 02 01" still waits for one more, while
    // "00 00" is already whole.
    const std::pair<std::string, ParseStatus> responses[] = {
        {""s, ParseStatus::Incomplete},
        {"\x00"s, ParseStatus::Incomplete},
        {"\x00\x00"s, ParseStatus::Complete},
        {"\x00\x02\x01"s, ParseStatus::Incomplete},
        {"\x00\x02\x01\x02payload"s, ParseStatus::Complete},
        {"\x01\x00"s, ParseStatus::Invalid}, // another version
    };
    for (const auto& [bytes, status] : responses)
        EXPECT_EQ(vless::parseResponse(bytes).status, status) << bytes.size();
    EXPECT_EQ(vless::parseResponse("\x00\x02\x01\x02payload"s).consumed, 4u);
}

TEST(TrojanUdp, FramesReadBackAtEverySplitPoint)
{
    // The payload holds a CRLF and a NUL, so a reader that searched for delimiters instead of
    // using the length field would cut it short.
    const std::string payload = "datagram\r\nwith bytes \x00\xff"s;
    const std::string frame =
        trojan::encodeUdpHeader({"dns.test", 53}, payload.size()).value() + payload;
    EXPECT_EQ(frame.substr(0, 14), "\x03\x08"s + "dns.test" + "\x00\x35\x00\x17\r\n"s.substr(0, 4));
    // Even with the whole header present the frame stays Incomplete until its last payload byte,
    // so a caller gets whole datagrams.
    for (size_t cut = 0; cut < frame.size(); ++cut)
        EXPECT_EQ(trojan::parseUdpFrame(frame.substr(0, cut)).status, ParseStatus::Incomplete)
            << cut;
    const auto parsed = trojan::parseUdpFrame(frame + "next");
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    EXPECT_EQ(parsed.consumed, frame.size());
    EXPECT_EQ(parsed.address, (TargetAddress{"dns.test", 53}));
    // The payload starts at 12 address bytes + 2 length bytes + 2 for CRLF = 16 and runs for 23
    // bytes (0x17), which leaves "next" untouched.
    EXPECT_EQ(frame.substr(parsed.payloadOffset, parsed.payloadSize), payload);

    EXPECT_EQ(trojan::parseUdpFrame("\x01\x7f\x00\x00\x01\x00\x35\x00\x01XYz"s).status,
              ParseStatus::Invalid); // no CRLF after the length
    // The length field has two bytes, so 65535 is the largest payload it can state; an empty host
    // is refused as well.
    EXPECT_FALSE(trojan::encodeUdpHeader({"10.0.0.1", 1}, 65536));
    EXPECT_FALSE(trojan::encodeUdpHeader({"", 1}, 1));
}

TEST(MuxCool, FramesOfOneSession)
{
    // The leading length, 0x000c, counts the 12 bytes from the session id to the address; the data
    // size that follows, 3, is not part of it.
    EXPECT_EQ(mux::encodeNew(1, {"127.0.0.1", 8388}, 3),
              "\x00\x0c\x00\x01\x01\x01\x01\x20\xc4\x01\x7f\x00\x00\x01\x00\x03"s);
    EXPECT_EQ(mux::encodeKeep(1, 0x1234), "\x00\x04\x00\x01\x02\x01\x12\x34"s);
    // An End frame has option byte 0 and carries no data size, so it is six bytes long and parses
    // with dataSize 0.
    EXPECT_EQ(mux::encodeEnd(1), "\x00\x04\x00\x01\x03\x00"s);

    // Only four of the 300 announced bytes are present, yet the head is Complete: the parser
    // covers 2 + 4 + 2 bytes and leaves the data to the caller.
    const auto keep = mux::parseFrameHead(mux::encodeKeep(7, 300) + "data");
    ASSERT_EQ(keep.status, ParseStatus::Complete);
    EXPECT_EQ(keep.id, 7);
    EXPECT_EQ(keep.frameStatus, mux::Status::Keep);
    EXPECT_EQ(keep.dataSize, 300u);
    EXPECT_EQ(keep.consumed, 8u);
    const auto end = mux::parseFrameHead(mux::encodeEnd(7));
    EXPECT_EQ(end.frameStatus, mux::Status::End);
    EXPECT_EQ(end.dataSize, 0u);
    const std::string whole = mux::encodeNew(2, {"a.test", 1}, 9);
    for (size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_EQ(mux::parseFrameHead(whole.substr(0, cut)).status, ParseStatus::Incomplete);
    EXPECT_EQ(mux::parseFrameHead("\x00\x04\x00\x01\x09\x00"s).status, ParseStatus::Invalid);
    // A stated length of 2 covers the session id but not the status and option bytes, so waiting
    // for more input could not help.
    EXPECT_EQ(mux::parseFrameHead("\x00\x02\x00\x01"s).status, ParseStatus::Invalid);
}

TEST(SimpleObfs, HttpUpgradeCarriesTheFirstPayload)
{
    const std::string head = obfs::httpRequestHead("cdn.test", 8388, 42);
    EXPECT_TRUE(head.starts_with("GET / HTTP/1.1\r\nHost: cdn.test:8388\r\n")) << head;
    EXPECT_NE(head.find("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: 42\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    // The port is left out of the Host header when it is 80, whereas 8388 above is written out.
    EXPECT_NE(obfs::httpRequestHead("cdn.test", 80, 0).find("Host: cdn.test\r\n"),
              std::string::npos);

    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
    EXPECT_EQ(obfs::parseHttpResponse(answer + "raw").consumed, answer.size());
    EXPECT_EQ(obfs::parseHttpResponse(answer.substr(0, 20)).status, ParseStatus::Incomplete);
    // A complete and well-formed 200 answer is still Invalid, because the upgrade is expected to
    // be answered with 101.
    EXPECT_EQ(obfs::parseHttpResponse("HTTP/1.1 200 OK\r\n\r\n").status, ParseStatus::Invalid);
}

TEST(SimpleObfs, ClientHelloIsAWellFormedRecordWithThePayloadAsTicket)
{
    const std::string payload(700, 'p');
    const std::string hello = obfs::tlsClientHello("cdn.test", payload);
    // Reads a big-endian 16-bit field; the cast to uint8_t keeps a byte above 0x7f from being
    // sign-extended where char is signed.
    auto at16 = [&](size_t i) {
        return static_cast<size_t>(static_cast<uint8_t>(hello[i]) << 8 |
                                   static_cast<uint8_t>(hello[i + 1]));
    };
    EXPECT_EQ(hello.substr(0, 3), "\x16\x03\x01"s);
    EXPECT_EQ(at16(3), hello.size() - 5);
    EXPECT_EQ(hello[5], '\x01');
    // The handshake length has three bytes, at offsets 6 to 8; this reads the low two, which are
    // enough for a hello of this size.
    EXPECT_EQ(at16(7), hello.size() - 9);
    // version, random, session id, 28 suites, compression, then extensions
    const size_t extensions = 9 + 2 + 32 + 1 + 32 + 2 + 56 + 2;
    // The sum above is 136, so the extension list's length is at 136, the first extension's type
    // at 138, its length at 140 and the payload at 142.
    EXPECT_EQ(at16(extensions), hello.size() - extensions - 2);
    EXPECT_EQ(at16(extensions + 2), 0x0023u); // the session ticket comes first
    EXPECT_EQ(at16(extensions + 4), payload.size());
    EXPECT_EQ(hello.substr(extensions + 6, payload.size()), payload);
    EXPECT_NE(hello.find("\x00\x08"s + "cdn.test"), std::string::npos);

    EXPECT_EQ(obfs::tlsRecordHeader(0x1234), "\x17\x03\x03\x12\x34"s);
    const auto record = obfs::parseTlsRecordHeader("\x16\x03\x03\x00\x20"s);
    EXPECT_EQ(record.status, ParseStatus::Complete);
    EXPECT_EQ(record.type, 0x16);
    EXPECT_EQ(record.payloadSize, 32u);
    EXPECT_EQ(obfs::parseTlsRecordHeader("\x17\x03"s).status, ParseStatus::Incomplete);
    // The five bytes are a whole header, but record type 0x15 is not accepted, unlike 0x16 above.
    EXPECT_EQ(obfs::parseTlsRecordHeader("\x15\x03\x03\x00\x02"s).status, ParseStatus::Invalid);
}
