/*
 * Checks the VMess client side from key derivation through headers to body chunks. A user id gives
 * the command key, which seals an instruction holding the body key and IV, and these in turn key
 * the response header and the ChunkCodec that carries the payload. Results are compared with
 * OpenSSL, with a recorded v2ray request, or by sealing and opening again. A codec moves on with
 * each chunk, so sealer and opener must handle the same chunks in the same order.
 */
#include "proto/vmess_body.h"
#include "proto/vmess_header.h"
#include "proto/vmess_legacy.h"
#include "proto/vmess_shake.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <vector>

using namespace clash::proto;
using namespace clash::proto::vmess;

namespace {

constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// What v2ray 4.34 sent as a VMess client (user kUuid, aes-128-gcm) for curl's
// "GET /abc" to example.test:8080: the sealed header, then the first chunk.
constexpr const char* kV2rayRequest =
    "616a042bd0fb8bc2465f1fd57038d43a6779692277a1b4b015e639c3e711f6d0726cb1593bfa443bf416024f4fd8"
    "fffbbf10c366531d3db215db3a416304886fb0407dc8a5167da5648ec78054174bbec13125c76ff47867e00498de"
    "be0a22a8e61d095a70af58c7df8d231ebc9c82f152ce9223b6684380c4dbd98d49771947638c304ab6b0dd6088d7"
    "f89710337eee46d059857ed0b4755af88255d61e490729aa02dc45ef4ed9ff90e1e0f1564cacd4ac6d13045fa03b"
    "01ac7579897e9da1af12d505c83b0db63d15ae021af2fa05ab294118658c6c0cef724dd0462ed9be212223130a99"
    "a3c947915b16e56b1e1f427807527a3134c6f4d4bb7597fbdd4b";

// Takes two digits at a time, so a single digit left over at the end is dropped.
std::string fromHex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Takes the first 16 bytes and ignores the rest, which lets a test pass a whole wire string to get
// its leading auth id. The text must hold at least 16 bytes, since copy_n does not check.
Bytes16 bytes16(std::string_view text)
{
    Bytes16 out{};
    std::copy_n(text.begin(), 16, out.begin());
    return out;
}

// Only borrows the text, so the string behind it has to outlive the span.
std::span<const uint8_t> span(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The fields of an instruction as a server reads them.
struct Instruction
{
    Bytes16 iv, key;
    uint8_t responseAuth, options, paddingLength, security, command;
    uint16_t port;
    uint8_t addressType;
    std::string address;
    bool checksumOk;
};

// Walks the plain instruction by fixed offsets: version at 0, IV from 1, key from 17, then single
// bytes from 33 and the address from 41. Byte 36 is not looked at. After the address come the
// padding and a four-byte checksum, which must end the string exactly.
Instruction readInstruction(const std::string& in)
{
    Instruction out{};
    // in.at throws on a short instruction instead of reading past it, and the cast to unsigned
    // keeps bytes above 0x7F from turning negative in the shifts below.
    const auto at = [&in](size_t i) { return static_cast<uint8_t>(in.at(i)); };
    EXPECT_EQ(at(0), 1);
    out.iv = bytes16(in.substr(1, 16));
    out.key = bytes16(in.substr(17, 16));
    out.responseAuth = at(33);
    out.options = at(34);
    // One byte holds two values: 0x34 means 3 bytes of padding and security 4.
    out.paddingLength = at(35) >> 4;
    out.security = at(35) & 0x0F;
    out.command = at(37);
    out.port = static_cast<uint16_t>(at(38) << 8 | at(39));
    out.addressType = at(40);
    // Types 1 and 3 have fixed sizes of 4 and 16 bytes. Otherwise byte 41 gives the length, so a
    // type 2 address starts one byte later, at 42.
    const size_t length = out.addressType == 1 ? 4 : out.addressType == 3 ? 16 : at(41);
    const size_t start = out.addressType == 2 ? 42 : 41;
    out.address = in.substr(start, length);
    const size_t end = start + length + out.paddingLength;
    EXPECT_EQ(in.size(), end + 4);
    // The checksum covers everything before it, padding included, and is stored high byte first.
    const uint32_t sum = fnv1a32(span(std::string_view(in).substr(0, end)));
    out.checksumOk = static_cast<uint32_t>(at(end) << 24 | at(end + 1) << 16 | at(end + 2) << 8 |
                                           at(end + 3)) == sum;
    return out;
}

} // namespace

TEST(VmessKeys, ParsesUuids)
{
    const auto uuid = parseUuid("B831381D-6324-4d53-ad4f-8cda48b30811");
    ASSERT_TRUE(uuid);
    EXPECT_EQ((*uuid)[0], 0xB8);
    EXPECT_EQ((*uuid)[15], 0x11);
    // In order: empty, no dashes, one digit short, a digit that is not hex, and a dash in the
    // wrong place with the total length still right.
    for (const char* bad :
         {"", "b831381d63244d53ad4f8cda48b30811", "b831381d-6324-4d53-ad4f-8cda48b3081",
          "b831381d-6324-4d53-ad4f-8cda48b3081g", "b831381d6-324-4d53-ad4f-8cda48b30811"})
        EXPECT_FALSE(parseUuid(bad)) << bad;
}

TEST(VmessKeys, KdfWithoutPathIsHmacSha256)
{
    const std::string key = "some key material";
    unsigned char expected[32];
    unsigned int size = 0;
    // 14 is the length of the label without its terminating zero.
    HMAC(EVP_sha256(), "VMess AEAD KDF", 14, reinterpret_cast<const unsigned char*>(key.data()),
         key.size(), expected, &size);
    const auto derived = kdf(span(key), {});
    EXPECT_TRUE(std::equal(derived.begin(), derived.end(), expected));
    // Each path element changes the result; order matters.
    EXPECT_NE(kdf(span(key), {"a", "b"}), kdf(span(key), {"b", "a"}));
    EXPECT_NE(kdf(span(key), {"a"}), derived);
}

TEST(VmessKeys, AuthIdCarriesTheTimeUnderTheUserKey)
{
    const Bytes16 cmdKey = commandKey(*parseUuid(kUuid));
    const uint8_t random[4] = {1, 2, 3, 4};
    const Bytes16 id = authId(cmdKey, 1765800000, random);
    EXPECT_EQ(openAuthId(cmdKey, id), 1765800000);
    // A wrong key has to be noticed, not answered with a meaningless time.
    const Bytes16 otherKey = commandKey(*parseUuid("00000000-0000-0000-0000-000000000001"));
    EXPECT_FALSE(openAuthId(otherKey, id));
}

TEST(VmessKeys, ShakeMatchesOpenSsl)
{
    // SHAKE128 absorbs 168 bytes per block. A seed of 167 leaves one byte for the padding, 168
    // fills the block and pushes the padding into another, and 400 needs several blocks. The 1000
    // bytes of output likewise cross block ends, so the squeezing side is covered too.
    for (size_t seedSize : {0, 16, 167, 168, 400}) {
        std::vector<uint8_t> seed(seedSize);
        for (size_t i = 0; i < seedSize; ++i)
            seed[i] = static_cast<uint8_t>(i * 31 + 7);
        std::vector<uint8_t> expected(1000);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
        EVP_DigestUpdate(ctx, seed.data(), seed.size());
        EVP_DigestFinalXOF(ctx, expected.data(), expected.size());
        EVP_MD_CTX_free(ctx);
        Shake128 shake(seed);
        // next16 yields two stream bytes at a time, the first one as the high byte.
        for (size_t i = 0; i < expected.size(); i += 2)
            ASSERT_EQ(shake.next16(), expected[i] << 8 | expected[i + 1])
                << seedSize << " at " << i;
    }
}

TEST(VmessHeader, OpensTheHeaderAndFirstChunkOfARealClient)
{
    const Bytes16 cmdKey = commandKey(*parseUuid(kUuid));
    const std::string wire = fromHex(kV2rayRequest);
    // The request starts with its auth id. The exact sending time is not known here, so a lower
    // bound has to do, and value_or(0) makes an id that does not open fail the comparison.
    EXPECT_GT(openAuthId(cmdKey, bytes16(wire)).value_or(0), 1600000000);
    const auto opened = openHeader(cmdKey, wire);
    ASSERT_TRUE(opened);
    const Instruction in = readInstruction(opened->instruction);
    EXPECT_TRUE(in.checksumOk);
    EXPECT_EQ(in.security, static_cast<uint8_t>(Security::Aes128Gcm));
    EXPECT_EQ(in.command, 1);
    EXPECT_EQ(in.port, 8080);
    EXPECT_EQ(in.addressType, 2);
    EXPECT_EQ(in.address, "example.test");
    EXPECT_TRUE(in.options & kChunkMasking);

    // The body key, IV and options come out of the instruction just opened, as they would on a
    // server. The last argument is true for a codec that seals and false for one that opens.
    ChunkCodec opener(Security::Aes128Gcm, in.key, in.iv, in.options, false);
    const auto* chunk = reinterpret_cast<const uint8_t*>(wire.data() + opened->size);
    const auto length = opener.openLength(chunk);
    ASSERT_TRUE(length);
    // total counts what follows the two length bytes. The recording ends with its first chunk, so
    // header, length and chunk must add up to the whole.
    ASSERT_EQ(opened->size + 2 + length->total, wire.size());
    std::vector<uint8_t> plain(length->sealed());
    ASSERT_TRUE(opener.open(chunk + 2, length->sealed(), plain.data()));
    // sealed() includes the cipher's overhead, so that many bytes at the end of the buffer are not
    // payload.
    const std::string text(plain.begin(), plain.begin() + length->sealed() - opener.overhead());
    EXPECT_TRUE(text.starts_with("GET /abc HTTP/1.1\r\n")) << text;
}

TEST(VmessHeader, InstructionsSealAndReadBack)
{
    struct Case
    {
        std::string host;
        uint8_t type;
        std::string address;
    };
    // An IPv6 host may come in brackets, and its 16 raw bytes are expected on the wire. Names stay
    // text.
    const Case cases[] = {
        {"10.1.2.3", 1, std::string("\x0a\x01\x02\x03", 4)},
        {"[::1]", 3, std::string(15, '\0') + "\x01"},
        {"example.com", 2, "example.com"},
    };
    const Bytes16 cmdKey = commandKey(*parseUuid(kUuid));
    for (const Case& c : cases) {
        Request request;
        request.bodyKey = bytes16("0123456789abcdef");
        request.bodyIv = bytes16("fedcba9876543210");
        request.responseAuth = 0x5A;
        request.security = Security::Chacha20Poly1305;
        request.destination = {c.host, 443};
        request.padding = "pad";
        const std::string instruction = encodeInstruction(request);
        const uint8_t random[4] = {9, 9, 9, 9};
        const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The auth id carries time 1, long past, and openHeader is still expected to open it: the
        // age of a request is not judged there.
        const std::string sealed =
            sealHeader(cmdKey, instruction, authId(cmdKey, 1, random), nonce);
        const auto opened = openHeader(cmdKey, sealed);
        ASSERT_TRUE(opened) << c.host;
        EXPECT_EQ(opened->size, sealed.size());
        const Instruction in = readInstruction(opened->instruction);
        EXPECT_TRUE(in.checksumOk);
        EXPECT_EQ(in.key, request.bodyKey);
        EXPECT_EQ(in.iv, request.bodyIv);
        EXPECT_EQ(in.responseAuth, 0x5A);
        EXPECT_EQ(in.options, kChunkStream | kChunkMasking | kGlobalPadding);
        // The number itself is compared, not the enumerator, because it is what goes over the
        // wire.
        EXPECT_EQ(in.security, 4);
        EXPECT_EQ(in.paddingLength, 3);
        EXPECT_EQ(in.port, 443);
        EXPECT_EQ(in.addressType, c.type) << c.host;
        EXPECT_EQ(in.address, c.address) << c.host;
        std::string tampered = sealed;
        // One flipped bit at the very end is enough for the header to be refused.
        tampered.back() ^= 1;
        EXPECT_FALSE(openHeader(cmdKey, tampered));
    }
    Request tooLong;
    tooLong.destination = {std::string(256, 'a'), 80};
    // An empty string is how encodeInstruction reports a name too long for its length byte.
    EXPECT_EQ(encodeInstruction(tooLong), "");
}

TEST(VmessHeader, ResponseParsesOnlyWhenWhole)
{
    Request request;
    request.bodyKey = bytes16("0123456789abcdef");
    request.bodyIv = bytes16("fedcba9876543210");
    const ResponseKeys keys = responseKeys(request);
    EXPECT_EQ(keys.key, sha256Prefix(request.bodyKey));
    // The plain header is the response auth, an options byte, a command and the length of the
    // command's data. The first has no command data; the second has 3 bytes, xyz.
    for (const std::string& plain :
         {std::string("\x5A\x01\x00\x00", 4), std::string("\x5A\x00\x01\x03xyz", 7)}) {
        const std::string wire = sealResponse(keys, plain) + "body";
        // Tries every cut short of the full header. The last 4 bytes are the body behind it, so
        // the loop stops before the cut at which the header is whole.
        for (size_t cut = 0; cut < wire.size() - 4; ++cut)
            EXPECT_EQ(parseResponse(wire.substr(0, cut), keys).status, ParseStatus::Incomplete);
        const auto parsed = parseResponse(wire, keys);
        ASSERT_EQ(parsed.status, ParseStatus::Complete);
        EXPECT_EQ(parsed.consumed, wire.size() - 4);
        EXPECT_EQ(parsed.responseAuth, 0x5A);
        std::string tampered = wire;
        // Damage has to read as Invalid. Incomplete would leave a caller waiting for bytes that
        // cannot help.
        tampered[20] ^= 1;
        EXPECT_EQ(parseResponse(tampered, keys).status, ParseStatus::Invalid);
    }
    // A header sealed for another request does not open.
    Request other = request;
    // The response keys derive from the body key, so one changed bit there gives keys that do not
    // fit.
    other.bodyKey[0] ^= 1;
    EXPECT_EQ(parseResponse(sealResponse(responseKeys(other), std::string(4, '\0')), keys).status,
              ParseStatus::Invalid);
}

TEST(VmessLegacy, HeaderOpensOnlyAtItsTimeAndResponseKeysAreMd5)
{
    const Bytes16 uuid = *parseUuid(kUuid);
    const Bytes16 cmdKey = commandKey(uuid);
    Request request;
    request.bodyKey = bytes16("0123456789abcdef");
    request.bodyIv = bytes16("fedcba9876543210");
    request.command = kCmdUdp;
    request.destination = {"dns.test", 53};
    const std::string instruction = encodeInstruction(request);
    const std::string sealed = legacy::sealHeader(uuid, cmdKey, instruction, 1700000000);
    // The legacy form puts 16 bytes in front and adds no tag, so the instruction keeps its length.
    EXPECT_EQ(sealed.size(), 16 + instruction.size());
    EXPECT_EQ(legacy::openHeader(uuid, cmdKey, sealed, 1700000000), instruction);
    // Only the exact second opens the header; one second later already fails.
    EXPECT_FALSE(legacy::openHeader(uuid, cmdKey, sealed, 1700000001));
    // Byte 37 is the command, the same offset readInstruction uses.
    EXPECT_EQ(static_cast<uint8_t>(instruction[37]), kCmdUdp);

    unsigned char digest[16];
    EVP_Digest(request.bodyKey.data(), 16, digest, nullptr, EVP_md5(), nullptr);
    const ResponseKeys keys = legacy::responseKeys(request);
    EXPECT_TRUE(std::equal(keys.key.begin(), keys.key.end(), digest));
    // The explicit length 6 keeps the zero byte in the string, and the split stops \x02 from
    // swallowing the letters ab. The last b stands for the body.
    const std::string wire = legacy::sealResponse(keys, std::string("\x77\x01\x00\x02"
                                                            "ab",
                                                        6)) + "b";
    // Five bytes hold the length, 2, but just one of the two data bytes it announces.
    EXPECT_EQ(legacy::parseResponse(wire.substr(0, 5), keys).status, ParseStatus::Incomplete);
    const auto parsed = legacy::parseResponse(wire, keys);
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    EXPECT_EQ(parsed.consumed, 6u);
    EXPECT_EQ(parsed.responseAuth, 0x77);
}

TEST(VmessBody, ChunksRoundTripForEveryCipherAndOption)
{
    const Bytes16 key = bytes16("0123456789abcdef");
    const Bytes16 iv = bytes16("fedcba9876543210");
    const Security ciphers[] = {Security::Aes128Gcm, Security::Chacha20Poly1305, Security::None};
    const uint8_t optionSets[] = {kChunkStream, kChunkStream | kChunkMasking,
                                  kChunkStream | kChunkMasking | kGlobalPadding};
    // The empty chunk marks the end of the stream, so it comes last.
    const size_t sizes[] = {1, 100, ChunkCodec::kMaxPayload, 0};
    for (Security security : ciphers) {
        for (uint8_t options : optionSets) {
            // One sealer serves all sizes, so the state it carries from chunk to chunk is tested
            // as well. A fresh codec for each chunk would hide errors in it.
            ChunkCodec sealer(security, key, iv, options, true);
            std::vector<uint8_t> wire;
            for (size_t size : sizes) {
                std::vector<uint8_t> payload(size, static_cast<uint8_t>(size));
                std::vector<uint8_t> chunk(sealer.maxChunk(size));
                // maxChunk is an upper bound to allocate by; seal returns what it really wrote.
                chunk.resize(sealer.seal(payload, chunk.data()));
                wire.insert(wire.end(), chunk.begin(), chunk.end());
            }
            ChunkCodec opener(security, key, iv, options, false);
            size_t at = 0;
            for (size_t size : sizes) {
                const auto length = opener.openLength(wire.data() + at);
                ASSERT_TRUE(length);
                EXPECT_EQ(opener.isEnd(*length), size == 0);
                std::vector<uint8_t> plain(length->sealed());
                // openLength has to run before open, because it says how many bytes to hand over.
                // open gets the sealed part only, while the step to the next chunk uses total,
                // which also covers padding.
                ASSERT_TRUE(opener.open(wire.data() + at + 2, length->sealed(), plain.data()));
                EXPECT_EQ(length->sealed() - opener.overhead(), size);
                // The size test comes first because an empty chunk has no payload byte to look at.
                EXPECT_TRUE(size == 0 || plain[0] == static_cast<uint8_t>(size));
                at += 2 + length->total;
            }
            // Bytes left over would mean that the two sides disagree about some chunk's length.
            EXPECT_EQ(at, wire.size());
        }
    }
}

TEST(VmessBody, ChachaUsesTheWidenedKeyAndCountedNonce)
{
    const Bytes16 key = bytes16("0123456789abcdef");
    const Bytes16 iv = bytes16("fedcba9876543210");
    ChunkCodec sealer(Security::Chacha20Poly1305, key, iv, kChunkStream, true);
    const std::string payload = "hello";
    std::vector<uint8_t> chunk(sealer.maxChunk(5));
    sealer.seal(span(payload), chunk.data()); // chunk 0
    // Writes over chunk 0 in the same buffer, leaving the chunk whose counter is 1. With chunk 0 a
    // counter that never moves would go unseen.
    sealer.seal(span(payload), chunk.data()); // chunk 1
    // Opened independently: key MD5(k) | MD5(MD5(k)), nonce 00 01 | iv[2..12].
    uint8_t wide[32];
    EVP_Digest(key.data(), 16, wide, nullptr, EVP_md5(), nullptr);
    EVP_Digest(wide, 16, wide + 16, nullptr, EVP_md5(), nullptr);
    uint8_t nonce[12];
    std::copy_n(iv.begin(), 12, nonce);
    nonce[0] = 0;
    nonce[1] = 1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t plain[5];
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, wide, nonce);
    // The chunk is 2 length bytes, 5 bytes of ciphertext and a 16-byte tag, so the tag starts at
    // offset 7.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, chunk.data() + 2 + 5);
    EVP_DecryptUpdate(ctx, plain, &n, chunk.data() + 2, 5);
    // The final call returns 1 only if the tag matches, which proves key and nonce right together.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain + n, &n), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(std::string(plain, plain + 5), payload);
    // Without masking the length is written plainly and counts the tag: 21, or 00 15.
    EXPECT_EQ(chunk[0] << 8 | chunk[1], 5 + 16);
}

TEST(VmessBody, TamperedChunksAndLengthsAreRefused)
{
    const Bytes16 key = bytes16("0123456789abcdef");
    ChunkCodec sealer(Security::Aes128Gcm, key, key, kChunkStream, true);
    ChunkCodec opener(Security::Aes128Gcm, key, key, kChunkStream, false);
    std::vector<uint8_t> chunk(sealer.maxChunk(10));
    const std::string payload = "0123456789";
    sealer.seal(span(payload), chunk.data());
    // Byte 5 lies behind the two length bytes, in the ciphertext. The length therefore still reads
    // well, and it is open that has to refuse.
    chunk[5] ^= 0x40;
    const auto length = opener.openLength(chunk.data());
    ASSERT_TRUE(length);
    // Opens in place, with input and output in the same buffer.
    EXPECT_FALSE(opener.open(chunk.data() + 2, length->sealed(), chunk.data() + 2));
    const uint8_t shortLength[2] = {0, 3}; // shorter than a tag
    EXPECT_FALSE(opener.openLength(shortLength));
}
