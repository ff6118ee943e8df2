/*
 * Checks the SOCKS5 messages of both sides: greeting, credentials, request, reply and the UDP
 * header. Where an encoder exists, its output is parsed back, and literals pin down the byte
 * layout. Stream messages are cut short to see that they ask for more input, whereas a UDP header
 * that is cut short is refused at once.
 */
#include "proto/socks5.h"

#include <gtest/gtest.h>

using namespace clash::proto;
using namespace std::string_literals;

TEST(Socks5, ParsesGreetings)
{
    EXPECT_EQ(socks5::parseGreeting("").status, ParseStatus::Incomplete);
    // The count promises two methods but only one has arrived; a count of zero, two lines below,
    // is Invalid because it offers nothing to choose from.
    EXPECT_EQ(socks5::parseGreeting("\x05\x02\x00"s).status, ParseStatus::Incomplete);
    EXPECT_EQ(socks5::parseGreeting("\x04\x01\x00"s).status, ParseStatus::Invalid);
    EXPECT_EQ(socks5::parseGreeting("\x05\x00"s).status, ParseStatus::Invalid);
    const auto greeting = socks5::parseGreeting("\x05\x02\x00\x02rest"s);
    ASSERT_EQ(greeting.status, ParseStatus::Complete);
    // Version, count and two methods make four bytes, so "rest" stays for the next parser.
    EXPECT_EQ(greeting.consumed, 4u);
    EXPECT_EQ(greeting.methods, (std::vector<uint8_t>{0, 2}));
}

TEST(Socks5, ParsesCredentials)
{
    const auto bytes = socks5::encodeCredentials("alice", "s3cret");
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(socks5::parseCredentials(bytes.substr(0, n)).status, ParseStatus::Incomplete);
    const auto parsed = socks5::parseCredentials(bytes);
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    EXPECT_EQ(parsed.username, "alice");
    EXPECT_EQ(parsed.password, "s3cret");
    // The credentials message has its own version, 1, so the 5 of the main protocol is refused
    // here.
    EXPECT_EQ(socks5::parseCredentials("\x05\x01"s).status, ParseStatus::Invalid);
}

TEST(Socks5, RequestsRoundTripThroughTheEncoder)
{
    // Covers the three address types and the shortest name. The IPv6 address must come back in the
    // same compressed text for the comparison to hold.
    const TargetAddress targets[] = {
        {"127.0.0.1", 80}, {"2001:db8::1", 443}, {"example.com", 65535}, {"a", 1}};
    for (const auto& target : targets) {
        const auto bytes = socks5::encodeConnect(target);
        for (size_t n = 0; n < bytes.size(); ++n)
            ASSERT_EQ(socks5::parseRequest(bytes.substr(0, n)).status, ParseStatus::Incomplete);
        const auto parsed = socks5::parseRequest(bytes + "trailing");
        ASSERT_EQ(parsed.status, ParseStatus::Complete) << target.host;
        EXPECT_EQ(parsed.destination, target);
        EXPECT_EQ(parsed.consumed, bytes.size());
    }
}

TEST(Socks5, RefusesBadRequestsWithTheRightReply)
{
    struct Case
    {
        std::string bytes;
        socks5::Reply reply;
    };
    // Each case is refused with the reply code to send back. Several are shorter than a full
    // request, so a bad version, reserved byte or address type is reported without waiting for the
    // rest.
    const Case cases[] = {
        {"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s, socks5::Reply::CommandNotSupported}, // BIND
        {"\x05\x01\x00\x09\x00\x00\x00"s, socks5::Reply::AddressTypeNotSupported},
        {"\x05\x01\x00\x03\x00\x00\x50"s, socks5::Reply::GeneralFailure}, // empty name
        {"\x04\x01\x00\x01\x00\x00"s, socks5::Reply::GeneralFailure},     // version
        {"\x05\x01\x01\x01\x00\x00"s, socks5::Reply::GeneralFailure},     // reserved byte
    };
    for (const auto& c : cases) {
        const auto parsed = socks5::parseRequest(c.bytes);
        EXPECT_EQ(parsed.status, ParseStatus::Invalid);
        EXPECT_EQ(parsed.error, c.reply);
    }
}

TEST(Socks5, AcceptsUdpAssociateAndNamesTheRelayInItsReply)
{
    const auto parsed = socks5::parseRequest("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00"s);
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    EXPECT_EQ(parsed.command, socks5::kCmdUdpAssociate);
    EXPECT_EQ(socks5::encodeBoundReply(socks5::Reply::Succeeded, {"127.0.0.1", 0x1234}),
              "\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34"s);
    // Four fixed bytes, 16 for the IPv6 address and two for the port make 22, against 10 for IPv4.
    EXPECT_EQ(socks5::encodeBoundReply(socks5::Reply::Succeeded, {"::1", 1}).size(), 4u + 16 + 2);
}

TEST(Socks5, UdpHeadersRoundTripAndBrokenOnesAreRefused)
{
    // Two reserved bytes and the fragment number precede the address type; 5353 is 0x14e9, written
    // high byte first.
    const std::pair<TargetAddress, std::string> addresses[] = {
        {{"10.0.0.1", 53}, "\x00\x00\x00\x01\x0a\x00\x00\x01\x00\x35"s},
        {{"dns.test", 5353}, "\x00\x00\x00\x03\x08"s + "dns.test" + "\x14\xe9"s},
        {{"2001:db8::1", 443},
         "\x00\x00\x00\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01\x01\xbb"s},
    };
    for (const auto& [address, bytes] : addresses) {
        EXPECT_EQ(socks5::encodeUdpHeader(address), bytes) << address.host;
        const auto parsed = socks5::parseUdpHeader(bytes + "payload");
        ASSERT_EQ(parsed.status, ParseStatus::Complete) << address.host;
        EXPECT_EQ(parsed.destination, address);
        EXPECT_EQ(parsed.consumed, bytes.size());
        EXPECT_EQ(parsed.fragment, 0);
    }
    // The third byte is the fragment number, and the parser passes it on to the caller.
    EXPECT_EQ(socks5::parseUdpHeader("\x00\x00\x02\x01\x0a\x00\x00\x01\x00\x35"s).fragment, 2);
    // A datagram gets no further bytes, so a cut header and even an empty one are Invalid here,
    // not Incomplete.
    const std::string broken[] = {
        "\x00\x00\x00\x01\x0a\x00\x00"s,             // cut inside the address
        "\x01\x00\x00\x01\x0a\x00\x00\x01\x00\x35"s, // reserved bytes set
        "\x00\x00\x00\x03\x00\x00\x35"s,             // empty name
        "\x00\x00\x00\x07\x0a\x00\x00\x01\x00\x35"s, // unknown address type
        ""s,
    };
    for (const auto& bytes : broken)
        EXPECT_EQ(socks5::parseUdpHeader(bytes).status, ParseStatus::Invalid);
    EXPECT_TRUE(socks5::encodeUdpHeader({std::string(256, 'a'), 53}).empty());
}

TEST(Socks5, EncodesServerReplies)
{
    // The reply contains zero bytes, so the length of 10 is given explicitly; without it the
    // string would end after the first two.
    EXPECT_EQ(std::string(socks5::encodeReply(socks5::Reply::Succeeded).data(), 10),
              "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
    const auto reply = socks5::parseReply(
        std::string(socks5::encodeReply(socks5::Reply::ConnectionRefused).data(), 10));
    ASSERT_EQ(reply.status, ParseStatus::Complete);
    // parseReply returns the reply code in the command field, and 5 is the code for a refused
    // connection.
    EXPECT_EQ(reply.command, 0x05);
}

TEST(Socks5, RefusesHostNamesWithControlBytes)
{
    // "::" NUL "x": must neither pass as a name nor be mistaken for the IPv6 literal "::".
    const auto parsed = socks5::parseRequest("\x05\x01\x00\x03\x04::\x00x\x00\x50"s);
    EXPECT_EQ(parsed.status, ParseStatus::Invalid);
    // Byte 3 is the address type: 3 means the text was encoded as a name. C-style address parsing
    // would stop at the NUL and see "::", which would give type 4.
    EXPECT_EQ(socks5::encodeConnect({"::\0x"s, 80})[3], '\x03');
}

TEST(Socks5, NamesTooLongForTheRequestAreRefusedNotCut)
{
    // 255 is the most that the one-byte length can state, giving 4 + 1 + 255 + 2 = 262 bytes; a
    // shortened name would lead to a different host.
    EXPECT_EQ(socks5::encodeConnect({std::string(255, 'a'), 80}).size(), 4u + 1 + 255 + 2);
    EXPECT_TRUE(socks5::encodeConnect({std::string(256, 'a'), 80}).empty());
}
