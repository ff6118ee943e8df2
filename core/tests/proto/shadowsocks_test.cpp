/*
 * Checks key derivation, the nonce counter, the chunked AEAD stream and the target header, mostly
 * against known bytes. A password becomes a key through passwordToKey, and ChunkSealer and
 * ChunkOpener use that key together with the salt at the start of a stream. The captured streams
 * are opened first and then sealed again with their own salt, so both directions are held to the
 * same bytes. Sealers and openers keep state between calls, so each stream needs a fresh object
 * and its pieces must be given in order.
 */
#include "proto/shadowsocks_chunk.h"

#include <gtest/gtest.h>
#include <numeric>
#include <random>

using namespace clash::proto;
using namespace clash::proto::shadowsocks;
using namespace std::string_literals;

namespace {

// Turns two digits at a time into a byte, so "b3" becomes 0xb3. A leftover odd digit is dropped,
// and std::stoi throws if a pair does not start with a hex digit.
std::string fromHex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Writes lower-case digits, as the expected strings here do, so results can be compared as text.
// Reading each byte as unsigned char keeps both table indexes within 0 to 15.
std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The pointer refers to the view's own storage, so it is good only while that string lives and is
// not changed.
const uint8_t* bytesOf(std::string_view text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Feeds wire to an opener in pieces cut at the given offsets, keeping
// unconsumed bytes as a stream reader would; nullopt when it is refused.
std::optional<std::string> openInPieces(const CipherSpec& spec, std::string_view key,
                                        std::string_view wire, const std::vector<size_t>& cuts)
{
    // One opener serves the whole stream, because the salt, a length already read and the nonce
    // must carry over from piece to piece.
    ChunkOpener opener(spec, key);
    std::string pending;
    std::string plain;
    std::vector<uint8_t> out(kMaxPayload);
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    // The end of the wire acts as the last cut, so an empty list of cuts feeds everything at once.
    ends.push_back(wire.size());
    for (const size_t to : ends) {
        pending.append(wire.substr(from, to - from));
        from = to;
        // One piece may hold several chunks, so the opener is called until it yields no more
        // plaintext; what it did not consume waits in pending for the next piece.
        for (;;) {
            const auto step = opener.open(bytesOf(pending), pending.size(), out.data(), out.size());
            if (step.status == ChunkOpener::Status::Invalid)
                return std::nullopt;
            // Consumed bytes must go before the next call, or the opener would be given them a
            // second time.
            pending.erase(0, step.consumed);
            plain.append(reinterpret_cast<const char*>(out.data()), step.produced);
            if (step.produced == 0)
                break;
        }
    }
    // Both checks are needed: pending holds bytes the opener has not taken, while midChunk()
    // reports a chunk that it has begun but not finished.
    if (!pending.empty() || opener.midChunk())
        return std::nullopt; // the stream ended inside a chunk
    return plain;
}

// Asks for the size before sealing, because it depends on the sealer's state: the first call on a
// stream also puts out the salt, and later calls do not. The check that both sizes agree catches a
// mismatch between sealedSize() and seal().
std::string sealAll(ChunkSealer& sealer, std::string_view plain)
{
    std::string out(sealer.sealedSize(plain.size()), '\0');
    const size_t n =
        sealer.seal(bytesOf(plain), plain.size(), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(n, out.size());
    return out;
}

// An unknown name is recorded as a failure and yields a default CipherSpec, so the helper does not
// read an empty optional.
CipherSpec cipher(std::string_view name)
{
    const auto spec = findCipher(name);
    EXPECT_TRUE(spec) << name;
    return spec.value_or(CipherSpec{});
}

} // namespace

// MD5 gives 16 bytes per round, so longer keys append further rounds and each shorter key here is
// a prefix of the longer ones.
TEST(ShadowsocksKeys, PasswordToKeyMatchesOpensslEnc)
{
    // From `openssl enc -aes-N-cbc -k 'barfoo!' -nosalt -md md5 -P`.
    const std::pair<size_t, const char*> cases[] = {
        {16, "b3adc47839e047eb228870526dc8fc30"},
        {24, "b3adc47839e047eb228870526dc8fc30b347287ffca3045d"},
        {32, "b3adc47839e047eb228870526dc8fc30b347287ffca3045dcea06b3fdf090acb"},
    };
    for (const auto& [size, hex] : cases)
        EXPECT_EQ(toHex(passwordToKey("barfoo!", size)), hex) << size;
}

// The arguments are key material, salt, info and output size. SHA-1 gives 20 bytes per block, so
// 42 bytes take three blocks, the last one cut to two bytes. The absent salt of case 7 is passed
// as 20 zero bytes, which is what the RFC puts in its place.
TEST(ShadowsocksKeys, HkdfSha1MatchesRfc5869)
{
    // Test cases 4 and 7 of RFC 5869 (SHA-1; case 7 has no salt and no info).
    EXPECT_EQ(toHex(hkdfSha1(std::string(11, '\x0b'), fromHex("000102030405060708090a0b0c"),
                             fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3"
              "f896");
    EXPECT_EQ(toHex(hkdfSha1(std::string(22, '\x0c'), std::string(20, '\0'), "", 42)),
              "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7ac"
              "fc48");
}

// The salt is as long as the key for these ciphers. The lookup is case-sensitive, and "chacha20"
// alone is no AEAD name.
TEST(ShadowsocksKeys, CipherTableNamesTheAeadFamilies)
{
    const std::pair<const char*, size_t> known[] = {{"aes-128-gcm", 16},
                                                    {"aes-192-gcm", 24},
                                                    {"aes-256-gcm", 32},
                                                    {"chacha20-ietf-poly1305", 32}};
    for (const auto& [name, keySize] : known) {
        const auto spec = findCipher(name);
        ASSERT_TRUE(spec) << name;
        EXPECT_EQ(spec->keySize, keySize);
        EXPECT_EQ(spec->saltSize(), keySize);
    }
    for (const char* unknown : {"", "aes-256-cfb", "rc4-md5", "AES-128-GCM", "chacha20"})
        EXPECT_FALSE(findCipher(unknown)) << unknown;
}

TEST(ShadowsocksCipher, NonceCountsLittleEndian)
{
    const auto spec = cipher("aes-128-gcm");
    AeadCipher sealer(spec, std::string(16, 'k'), true);
    ASSERT_TRUE(sealer.valid());
    // Room for one plaintext byte and its tag; each round seals in place over the previous output,
    // since only the number of calls matters here.
    uint8_t block[1 + kTagSize];
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(sealer.seal(block, 1, block));
    // 257 is 1 + 1 * 256, so the two lowest bytes are both 1 and come first. Going past 255 is
    // what exercises the carry into the second byte.
    const std::array<uint8_t, kNonceSize> expected{1, 1}; // 257
    EXPECT_EQ(sealer.nonce(), expected);
}

namespace {

// Captured on loopback: ss-local sending a curl request for /kat to
// 127.0.0.1:port through ss-server, and ss-server's answer, password
// "kat-password". ss-local seals the target header in a chunk of its own.
struct Capture
{
    const char* cipher;
    // The port is part of the sealed target header and of the request's Host line, so it must
    // match the capture it is stored with.
    uint16_t port;
    // Both streams are whole, in lower-case hex, and start with their own salt.
    const char* up;
    const char* down;
};

const Capture kCaptures[] = {
    {"aes-128-gcm", 41102,
     "45f25045f40d42b17c251e58f192363377168e11206dab11a10224312855f1bc8d167bc272f5cdd8"
     "3ed00abb2baacd3edc0e77353ed10729ff8d1b9ceba3fc4f1532b6f3c4086c9dfdc6b9021f7c1e5a"
     "f4f8fc09c9204944f506bf3718e8a809755d53225e7c276043473a65c07ebd2fc0fb5ef1bcc6b4a7"
     "02e8ecaec311062fd1cb34759ca28339f9ae51916130c1268709139825ddfd0ff6f4585adcd734be"
     "2b78c8eb17e05d86cf68834da2",
     "b253ec2dc33ef6d61b0fd0f625d5fd188821cfe8b512fde79902124d2069feb19fb9aead1337773a"
     "dd1db5674d4f21c991feb6e5e0cabed872e8ac5d4e856a26e6529e784ba9dc9a80e44d1136671975"
     "0ebb4c4b4c859575eda0bb407e5756b786088c0a9792d1bf7fd6f681b89ad491cd98e6c5b39ee9f7"
     "4b"},
    {"aes-192-gcm", 41302,
     "a4ba060ad490e60629974e84a3fc76d7a5546991d5732d4d70830641ae706b0e78f78e5a8da46a8a"
     "925eb87b2e7db4a9c591b9bc95bc67992897eaadfd21237ecc1219d0b69d70a2d724154151e4bc8d"
     "ee7130e59e077daad9b6b5aed35b414681ec716ffdea6e240d6b740416046cb535bd19c6670c6b98"
     "a4930300a684f4a263aaef480a4c501d31b8bdb3914b7ea04e17d70f3cee16ebb2b07bb01c214ade"
     "4a6822d8f0455431d905d541500610d481b8bd5171",
     "39c440c95e1e14f986d66003ad9fd0ce261eb08f9f767a7bfcacc82d5ca4d78241f4ea0062b67014"
     "feda469563159358475005ede67eca23b071b6fc2f764db63d221090849b43c6fabbe84e17d303e2"
     "274503f70ebff30d0f1e2a9e2b3cd022033468802398605139c23c7d768672c89552c5fae9ebe4b1"
     "f7c40431937c7229eb"},
    {"aes-256-gcm", 41402,
     "869f028463525ff80f61c47d218042d6d33fc2e215965c79d6d32c08118833cd2413fdd739c0c681"
     "b3033ea1fe94c75d70bd48f82e46e3c0621054e14d664de41af3ed818b4e091fb5c1b8fbce137719"
     "bab4372469df3c9c3e48a3451cf070a7f3189a01174710ae81c89670927186be6b31a5bc9ca1893d"
     "e184ae4a1b350bb1f190077c6bd48e943c5ecb66930e9465db340307224dcddf67746aea9a135473"
     "34bc8e57a69636d754737bf3c5e591d40ab717f28e7f376a5e4c9435eb",
     "c2f2606ec478392bdae0b47ac9d7e57afaae2ca813bd13c30dc04d5f65c90d83cc6b9e53924a1272"
     "150cb55749962d0bee24d52f3e9f6e67baa33d550a00a296a5242fb7c7901d5738199ef35a491238"
     "dd3bf665523661ab410cb0a6727ca37db7c1a6da817fae08d41cea7d84fedcee2bacf38145016c1d"
     "f8de7504ab27ecd739fe96d922b10a6b05"},
    {"chacha20-ietf-poly1305", 41202,
     "702da337ec9cdaded01776278bce6d82b09ceb3ad1f6ba7611b3b03f538afb503a26d577182379dd"
     "5745a21aa5f98987c740ccb25818026568046f0d40405b3a0d4edbb7c9c664d9049062f675614d2f"
     "b538aa7de421d06c8d056989b69542b4b394be35913245a12047803d1c88fef4e5152d3b23778ca3"
     "d037323e368e11f4e8b92e2902ef04c67f5cc14f66e9a0c6b6b34b582f4eef7989b1af471bd090aa"
     "e9ec57dc51c3079dc191190fe0a6444a962d22e715efad2791acbd5e5a",
     "b823eab73d18af68eb3c148e3ce243caa72857a4acbec05e3d9cabb81f7e52a7195a4cdb92bb57b1"
     "12c7992e0c29c13baaa591dfa9b771412d187d9b44556aa31cbfbc50c6019073f8d0942e956ed424"
     "e6eb6358636c8eb905dc70317a03aecc89c01ab2f50dc67c2971b645dfbe75dca9eb35c174e2c364"
     "84a9dd3515187d00143b5ece5a6d205693"},
};

// The plaintext expected from each down stream; the body is 12 letters and spaces plus the
// newline, which makes the stated 13.
const std::string kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nknown answer\n";

std::string expectedHeader(uint16_t port)
{
    return "\x01\x7f\x00\x00\x01"s + static_cast<char>(port >> 8) + static_cast<char>(port & 0xff);
}

} // namespace

TEST(ShadowsocksChunks, OpensCapturedStreamsAtEverySplitPoint)
{
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(capture.cipher);
        const auto spec = cipher(capture.cipher);
        const auto key = passwordToKey("kat-password", spec.keySize);
        const std::string up = fromHex(capture.up);
        const std::string down = fromHex(capture.down);
        const auto whole = openInPieces(spec, key, up, {});
        ASSERT_TRUE(whole);
        const std::string header = expectedHeader(capture.port);
        ASSERT_EQ(whole->substr(0, header.size()), header);
        const std::string request = whole->substr(header.size());
        // With a start position of 0, rfind can match only at the beginning, so a result of 0
        // means the request starts with this text.
        EXPECT_EQ(
            request.rfind(
                "GET /kat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capture.port) + "\r\n", 0),
            0u);
        EXPECT_TRUE(request.ends_with("\r\n\r\n"));
        EXPECT_EQ(openInPieces(spec, key, down, {}), kAnswer);
        for (const std::string* wire : {&up, &down}) {
            // The uncut result is the reference; each cut falls between the first and the last
            // byte, so neither piece is empty.
            const auto expected = openInPieces(spec, key, *wire, {});
            for (size_t cut = 1; cut < wire->size(); ++cut)
                ASSERT_EQ(openInPieces(spec, key, *wire, {cut}), expected) << "cut at " << cut;
            // Holds the cuts 1 to size - 1, which hands the stream over one byte at a time and
            // makes the opener stop within each field.
            std::vector<size_t> everyByte(wire->size() - 1);
            std::iota(everyByte.begin(), everyByte.end(), 1);
            EXPECT_EQ(openInPieces(spec, key, *wire, everyByte), expected);
        }
    }
}

TEST(ShadowsocksChunks, SealingWithTheCapturedSaltReproducesTheCapture)
{
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(capture.cipher);
        const auto spec = cipher(capture.cipher);
        const auto key = passwordToKey("kat-password", spec.keySize);
        const std::string up = fromHex(capture.up);
        const std::string plain = openInPieces(spec, key, up, {}).value_or("");
        const std::string header = expectedHeader(capture.port);
        // The salt must be the captured one, the first saltSize() bytes of the stream, because the
        // subkey and so all sealed bytes depend on it.
        ChunkSealer sealer(spec, key, up.substr(0, spec.saltSize()));
        ASSERT_TRUE(sealer.valid());
        // Header and request are sealed by two calls because the capture has them in separate
        // chunks; sealing them together would give other bytes. The order matters too, as the
        // nonce advances with each seal.
        std::string sealed = sealAll(sealer, header);
        sealed += sealAll(sealer, plain.substr(header.size()));
        EXPECT_EQ(toHex(sealed), capture.up);
        const std::string down = fromHex(capture.down);
        // The answer is a stream of its own, with a separate salt, so it needs a second sealer;
        // here one call makes the single chunk.
        ChunkSealer answer(spec, key, down.substr(0, spec.saltSize()));
        EXPECT_EQ(toHex(sealAll(answer, kAnswer)), capture.down);
    }
}

TEST(ShadowsocksChunks, LargeWritesSplitAtTheChunkLimit)
{
    // A fixed seed gives the same contents on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The sizes sit on both sides of the limit: exactly kMaxPayload still fits one chunk, and one
    // byte more needs a second.
    const size_t sizes[] = {1,     kMaxPayload - 1, kMaxPayload, kMaxPayload + 1, 3 * kMaxPayload,
                            200000};
    for (const auto name : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
        const auto spec = cipher(name);
        const auto key = passwordToKey("pw", spec.keySize);
        for (const size_t size : sizes) {
            std::string plain(size, '\0');
            for (char& c : plain)
                c = static_cast<char>(random());
            ChunkSealer sealer(spec, key);
            const std::string wire = sealAll(sealer, plain);
            // Rounds up, so kMaxPayload + 1 bytes count as two chunks; the salt is added once per
            // stream and the overhead once per chunk.
            const size_t chunks = (size + kMaxPayload - 1) / kMaxPayload;
            EXPECT_EQ(wire.size(), spec.saltSize() + size + chunks * kChunkOverhead);
            const std::vector<size_t> cuts = {wire.size() / 3, wire.size() / 2};
            EXPECT_EQ(openInPieces(spec, key, wire, cuts), plain) << name << " " << size;
        }
    }
}

TEST(ShadowsocksChunks, RefusesTamperingWrongKeysAndBadLengths)
{
    const auto spec = cipher("chacha20-ietf-poly1305");
    const auto key = passwordToKey("right", spec.keySize);
    ChunkSealer sealer(spec, key);
    const std::string wire = sealAll(sealer, "some payload");
    // The untouched stream must open first, otherwise the refusals below would say nothing about
    // the key or the flipped bit.
    ASSERT_TRUE(openInPieces(spec, key, wire, {}));
    EXPECT_FALSE(openInPieces(spec, passwordToKey("wrong", spec.keySize), wire, {}));
    // Flips one bit in each byte after the salt, which covers the sealed length, the payload and
    // both of their tags.
    for (size_t at = spec.saltSize(); at < wire.size(); ++at) {
        std::string flipped = wire;
        flipped[at] ^= 0x01;
        EXPECT_FALSE(openInPieces(spec, key, flipped, {})) << "flipped byte " << at;
    }
    // A well-sealed length above 0x3FFF (reserved top bits set).
    const std::string salt(spec.saltSize(), 's');
    // Seals a length directly, since ChunkSealer splits its input and would not write one this
    // large. It uses the subkey and the starting nonce that an opener will use for this salt.
    AeadCipher raw(spec, deriveSubkey(key, salt), true);
    // 0x4000 is 16384, one more than the largest length allowed; the remaining bytes leave room
    // for the tag.
    uint8_t length[kLengthSize + kTagSize] = {0x40, 0x00};
    ASSERT_TRUE(raw.seal(length, kLengthSize, length));
    const std::string bad = salt + std::string(reinterpret_cast<char*>(length), sizeof length);
    EXPECT_FALSE(openInPieces(spec, key, bad, {}));
}

TEST(ShadowsocksChunks, TargetHeaders)
{
    // The type byte is 1 for IPv4, 4 for IPv6 and 3 for a name, and the port is big-endian. A name
    // has a one-byte length, so 255 characters are accepted, while 256 and an empty name give
    // nullopt.
    const std::pair<TargetAddress, std::optional<std::string>> cases[] = {
        {{"127.0.0.1", 80}, "\x01\x7f\x00\x00\x01\x00\x50"s},
        {{"::1", 443}, "\x04"s + std::string(15, '\0') + "\x01\x01\xbb"s},
        {{"example.com", 65535}, "\x03\x0b"s + "example.com" + "\xff\xff"},
        {{std::string(255, 'a'), 1}, "\x03\xff"s + std::string(255, 'a') + "\x00\x01"s},
        {{std::string(256, 'a'), 1}, std::nullopt},
        {{"", 1}, std::nullopt},
    };
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(encodeTargetHeader(target), expected) << target.host.substr(0, 20);
}
