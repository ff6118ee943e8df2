/*
 * Pins down the bytes of a Trojan request. passwordKey turns a password into hex text, and
 * encodeRequest writes that text, a command byte, a typed address and a port. The expected bytes
 * are spelled out by hand, and input that does not fit has to yield no request.
 */
#include "proto/trojan_request.h"

#include <gtest/gtest.h>

using namespace clash::proto;
using namespace std::string_literals;

TEST(TrojanRequest, KeyIsTheLowerCaseHexOfSha224)
{
    // Published SHA-224 test vectors (FIPS 180-2 and the empty message).
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    };
    for (const auto& [password, key] : cases)
        EXPECT_EQ(trojan::passwordKey(password), key) << password;
}

TEST(TrojanRequest, EncodesEachAddressType)
{
    const std::string key(trojan::kKeyLength, 'k');
    const std::string head = key + "\r\n\x01"s;
    struct Case
    {
        TargetAddress destination;
        std::string address; // ATYP, DST.ADDR, DST.PORT
    };
    // The s suffix keeps the zero bytes inside a literal. Literals are split after a length byte
    // because \x would swallow a following hex digit, as in \x01a. Ports go high byte first: 80 is
    // 00 50.
    const Case cases[] = {
        {{"127.0.0.1", 80}, "\x01\x7f\x00\x00\x01\x00\x50"s},
        {{"2001:db8::1", 443},
         "\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\xbb"s},
        {{"example.com", 65535}, "\x03\x0b"s + "example.com" + "\xff\xff"s},
        {{"a", 0},
         "\x03\x01"
         "a\x00\x00"s},
        // Something that only looks like an address is still a name.
        {{"1.2.3", 1},
         "\x03\x05"
         "1.2.3\x00\x01"s},
    };
    for (const Case& c : cases) {
        const auto request = trojan::encodeRequest(key, c.destination);
        ASSERT_TRUE(request) << c.destination.host;
        EXPECT_EQ(*request, head + c.address + "\r\n") << c.destination.host;
    }
}

TEST(TrojanRequest, RefusesWhatCannotBeWrittenInsteadOfTruncating)
{
    const std::string key(trojan::kKeyLength, 'k');
    EXPECT_FALSE(trojan::encodeRequest(key, {"", 80}));
    // The name's length travels in one byte, so 255 is the longest that fits.
    EXPECT_FALSE(trojan::encodeRequest(key, {std::string(256, 'a'), 80}));
    EXPECT_TRUE(trojan::encodeRequest(key, {std::string(255, 'a'), 80}));
    EXPECT_FALSE(trojan::encodeRequest(key.substr(1), {"example.com", 80}));
    EXPECT_FALSE(trojan::encodeRequest("", {"example.com", 80}));
}
