/*
 * Checks the stream ciphers on their own and then whole UDP datagrams under AEAD and stream
 * ciphers alike. AnyCipher holds either kind of specification, and PacketCodec seals a target
 * address and payload into one datagram and opens it again. Unlike a StreamCipher, whose position
 * moves with each apply, the const codec is used for several datagrams in a row.
 */
#include "proto/shadowsocks_udp.h"

#include <gtest/gtest.h>

using namespace clash::proto;
using namespace clash::proto::shadowsocks;

namespace {

// Each name must be known to its lookup function, because the optional is dereferenced without a
// check.
std::vector<AnyCipher> everyCipher()
{
    std::vector<AnyCipher> ciphers;
    for (const char* name : {"aes-128-gcm", "chacha20-ietf-poly1305"})
        ciphers.emplace_back(*findCipher(name));
    for (const char* name : {"aes-128-cfb", "aes-256-ctr", "chacha20-ietf", "chacha20"})
        ciphers.emplace_back(*findStreamCipher(name));
    return ciphers;
}

// The generic lambda works for both alternatives because each has a keySize member.
size_t keyOf(const AnyCipher& cipher)
{
    return std::visit([](const auto& spec) { return spec.keySize; }, cipher);
}

} // namespace

TEST(ShadowsocksStreamCiphers, ApplyingInPiecesEqualsApplyingOnce)
{
    const std::string plain(1000, 'x');
    for (const char* name : {"aes-128-cfb", "aes-192-ctr", "chacha20-ietf", "chacha20"}) {
        SCOPED_TRACE(name);
        const auto spec = *findStreamCipher(name);
        const std::string key = passwordToKey("pw", spec.keySize);
        const std::string iv(spec.ivSize, '\x07');
        std::string once(plain.size(), '\0');
        StreamCipher whole(spec, key, iv, true);
        ASSERT_TRUE(whole.valid());
        ASSERT_TRUE(whole.apply(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                                reinterpret_cast<uint8_t*>(once.data())));
        EXPECT_NE(once, plain);
        std::string pieces = plain;
        auto* bytes = reinterpret_cast<uint8_t*>(pieces.data());
        StreamCipher split(spec, key, iv, true);
        // The steps run 1, 4, 13, 40, 24, 73 and so on, never above 97, so pieces start and end
        // inside cipher blocks and the keystream position has to carry over. std::min trims the
        // last piece to what is left.
        for (size_t at = 0, step = 1; at < pieces.size(); at += step, step = step * 3 % 97 + 1)
            ASSERT_TRUE(split.apply(bytes + at, std::min(step, pieces.size() - at), bytes + at));
        EXPECT_EQ(pieces, once);
        // Decryption needs its own object, started from the same iv with the last argument false;
        // in CFB mode the two directions feed back different bytes.
        StreamCipher back(spec, key, iv, false);
        ASSERT_TRUE(back.apply(bytes, pieces.size(), bytes));
        EXPECT_EQ(pieces, plain);
    }
    EXPECT_FALSE(findStreamCipher("rc4-md5"));
    EXPECT_EQ(refusedCipherReason("rc4-md5"), "RC4 is broken");
    EXPECT_EQ(refusedCipherReason("2022-blake3-aes-256-gcm"), "Shadowsocks 2022 is not supported");
    EXPECT_EQ(refusedCipherReason("aes-128-cfb"), "");
}

TEST(ShadowsocksUdp, DatagramsRoundTripAndForgeriesAreRefused)
{
    const std::string payload = "a datagram";
    for (const auto& cipher : everyCipher()) {
        const PacketCodec codec(cipher, passwordToKey("pw", keyOf(cipher)));
        std::vector<uint8_t> out(2048);
        const auto sealed =
            codec.seal({"dns.test", 53}, reinterpret_cast<const uint8_t*>(payload.data()),
                       payload.size(), out.data(), out.size());
        ASSERT_TRUE(sealed);
        // Beyond the codec's overhead come the type byte, the name's length, the eight letters of
        // "dns.test" and the port: 12 bytes before the payload.
        EXPECT_EQ(*sealed, codec.overhead() + 1 + 1 + 8 + 2 + payload.size());
        // open() decrypts in place, so it works on a copy and the sealed bytes in out remain for
        // the forgery check below.
        std::vector<uint8_t> copy(out.begin(), out.begin() + static_cast<long>(*sealed));
        const auto opened = codec.open(copy.data(), copy.size());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->source, (TargetAddress{"dns.test", 53}));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data()) + opened->payloadOffset,
                              opened->payloadSize),
                  payload);
        // A payload of 2048 bytes leaves no room for header and overhead in a buffer of 2048. A
        // datagram shorter than the overhead is refused as well.
        EXPECT_FALSE(codec.seal({"dns.test", 53}, out.data(), 2048, out.data(), 2048));
        EXPECT_FALSE(codec.open(out.data(), codec.overhead() - 1));
        // Only AEAD ciphers carry a tag that exposes a changed bit; a stream cipher would simply
        // decrypt it to different bytes.
        if (std::holds_alternative<CipherSpec>(cipher)) {
            copy.assign(out.begin(), out.begin() + static_cast<long>(*sealed));
            copy[copy.size() / 2] ^= 1;
            EXPECT_FALSE(codec.open(copy.data(), copy.size()));
        }
    }
}
