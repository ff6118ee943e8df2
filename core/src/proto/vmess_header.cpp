/*
 * Builds and opens the encrypted headers at the start of a VMess connection. For the request,
 * encodeInstruction lays out the plain fields, sealHeader encrypts them, and openHeader reverses
 * that. For the answer, responseKeys derives key material from the request's own body key and IV,
 * which sealResponse and parseResponse then share. Both headers consist of two AES-GCM pieces, a
 * 2-byte length and then the content, so a reader learns from the first how many bytes the second
 * takes.
 */
#include "proto/vmess_header.h"

#include "proto/socks_address.h"

#include <cstring>
#include <openssl/evp.h>

namespace clash::proto::vmess {
namespace {

constexpr size_t kTag = 16;

using Nonce12 = std::array<uint8_t, 12>;

// GCM takes a 12-byte nonce here, so the rest of the 32-byte derivation is dropped.
Nonce12 nonce12(const Bytes32& full)
{
    Nonce12 out{};
    std::memcpy(out.data(), full.data(), out.size());
    return out;
}

// One AES-128-GCM operation; the header keys change per connection, so no
// context is kept. open answers nothing when the tag does not match.
std::optional<std::string> gcm(bool seal, const Bytes16& key, const Nonce12& nonce,
                               std::string_view input, std::string_view aad)
{
    // Without this the subtraction below would wrap for input shorter than a tag.
    if (!seal && input.size() < kTag)
        return std::nullopt;
    // The size without the tag: sealing 2 bytes yields 18, opening 18 yields 2.
    const size_t body = seal ? input.size() : input.size() - kTag;
    std::string out(body + (seal ? kTag : 0), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    int n = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data(),
                                seal ? 1 : 0) == 1;
    // A null output marks the bytes as authenticated only. They must go in before the payload.
    if (ok && !aad.empty())
        ok = EVP_CipherUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
    ok = ok && EVP_CipherUpdate(ctx, o, &n, in, static_cast<int>(body)) == 1;
    // The expected tag follows the ciphertext and has to be set before the final step, which
    // compares it.
    if (ok && !seal)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag,
                                 const_cast<unsigned char*>(in + body)) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, o + body, &n) == 1;
    // When sealing, the tag can be read only after the final step.
    if (ok && seal)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, o + body) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace

void appendVmessAddress(std::string& out, const TargetAddress& destination)
{
    // The port precedes the type and address, unlike in SOCKS: 443 becomes 01 BB.
    out.push_back(static_cast<char>(destination.port >> 8));
    out.push_back(static_cast<char>(destination.port & 0xFF));
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    std::string host = destination.host;
    // "[::1]" becomes "::1", since a bracketed literal would otherwise risk being sent as a domain
    // name.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (parseIpv4(host, v4)) {
        out.push_back(0x01);
        out.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else if (parseIpv6(host, v6)) {
        out.push_back(0x03);
        out.append(reinterpret_cast<const char*>(v6.data()), v6.size());
    } else {
        out.push_back(0x02);
        // One length byte, so callers must refuse names over 255 bytes beforehand, as
        // encodeInstruction does; a longer one would be cut to its low 8 bits and misplace what
        // follows.
        out.push_back(static_cast<char>(host.size()));
        out.append(host);
    }
}

namespace {

std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The length and the instruction each have their own key and nonce, so no pair serves two
// encryptions within a header.
struct HeaderKeys
{
    Bytes16 lengthKey;
    Nonce12 lengthNonce;
    Bytes16 key;
    Nonce12 nonce;
};

HeaderKeys headerKeys(const Bytes16& cmdKey, std::string_view authId, std::string_view nonce)
{
    // The AuthID and the nonce are path entries in all four derivations, so a change in either
    // changes every key. The labels must be the same on both ends.
    return {kdf16(cmdKey, {"VMess Header AEAD Key_Length", authId, nonce}),
            nonce12(kdf(cmdKey, {"VMess Header AEAD Nonce_Length", authId, nonce})),
            kdf16(cmdKey, {"VMess Header AEAD Key", authId, nonce}),
            nonce12(kdf(cmdKey, {"VMess Header AEAD Nonce", authId, nonce}))};
}

} // namespace

std::string encodeInstruction(const Request& request)
{
    const std::string& host = request.destination.host;
    // The padding's size has only the upper four bits of a byte, hence 15.
    if (host.size() > 255 || request.padding.size() > 15)
        return {};
    std::string out;
    out.push_back(0x01);
    out.append(asText(request.bodyIv));
    out.append(asText(request.bodyKey));
    out.push_back(static_cast<char>(request.responseAuth));
    out.push_back(static_cast<char>(request.options));
    // Five bytes of padding and a security value of 3 give 0x53.
    out.push_back(
        static_cast<char>(request.padding.size() << 4 | static_cast<uint8_t>(request.security)));
    out.push_back(0x00);
    out.push_back(static_cast<char>(request.command));
    appendVmessAddress(out, request.destination);
    out.append(request.padding);
    // The checksum covers all that has been written so far, padding included, so it must come
    // last.
    const uint32_t check = fnv1a32(bytesOf(out));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(check >> (24 - 8 * i)));
    return out;
}

std::string sealHeader(const Bytes16& cmdKey, std::string_view instruction, const Bytes16& authId,
                       std::span<const uint8_t, 8> nonce)
{
    const std::string_view id = asText(authId);
    const auto keys = headerKeys(cmdKey, id, asText(nonce));
    const char length[2] = {static_cast<char>(instruction.size() >> 8),
                            static_cast<char>(instruction.size() & 0xFF)};
    std::string out(id);
    // The AuthID is sent in front and is also the associated data of both pieces, so neither opens
    // behind another AuthID.
    out += *gcm(true, keys.lengthKey, keys.lengthNonce, std::string_view(length, 2), id);
    out.append(asText(nonce));
    out += *gcm(true, keys.key, keys.nonce, instruction, id);
    return out;
}

std::optional<OpenedHeader> openHeader(const Bytes16& cmdKey, std::string_view sealed)
{
    // AuthID, sealed length with its tag, and nonce: 42 bytes, so the shortest input that passes
    // the check below is 58.
    constexpr size_t kFixed = 16 + 2 + kTag + 8;
    if (sealed.size() < kFixed + kTag)
        return std::nullopt;
    const std::string_view id = sealed.substr(0, 16);
    // The nonce lies behind the sealed length, at offset 34, yet is needed to derive the length's
    // key, so it is read first.
    const auto keys = headerKeys(cmdKey, id, sealed.substr(16 + 2 + kTag, 8));
    const auto length =
        gcm(false, keys.lengthKey, keys.lengthNonce, sealed.substr(16, 2 + kTag), id);
    if (!length)
        return std::nullopt;
    const size_t size =
        static_cast<uint8_t>((*length)[0]) << 8 | static_cast<uint8_t>((*length)[1]);
    // Input that is cut short gives nullopt just as a wrong tag does; the caller cannot tell them
    // apart.
    if (sealed.size() < kFixed + size + kTag)
        return std::nullopt;
    auto instruction = gcm(false, keys.key, keys.nonce, sealed.substr(kFixed, size + kTag), id);
    if (!instruction)
        return std::nullopt;
    // The second value is the size of the whole header: an instruction of 60 bytes gives 42 + 60 +
    // 16 = 118.
    return OpenedHeader{std::move(*instruction), kFixed + size + kTag};
}

ResponseKeys responseKeys(const Request& request)
{
    // Both ends know the request's key and IV, so nothing more has to be sent for the answer's
    // keys.
    return {sha256Prefix(request.bodyKey), sha256Prefix(request.bodyIv)};
}

ResponseParse parseResponse(std::string_view bytes, const ResponseKeys& keys)
{
    ResponseParse result;
    constexpr size_t kLengthPart = 2 + kTag;
    if (bytes.size() < kLengthPart)
        return result;
    const auto length =
        gcm(false, kdf16(keys.key, {"AEAD Resp Header Len Key"}),
            nonce12(kdf(keys.iv, {"AEAD Resp Header Len IV"})), bytes.substr(0, kLengthPart), {});
    if (!length) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    const size_t size =
        static_cast<uint8_t>((*length)[0]) << 8 | static_cast<uint8_t>((*length)[1]);
    // No progress is kept: a later call must bring the same bytes from the start, and the length
    // is opened again.
    if (bytes.size() < kLengthPart + size + kTag)
        return result;
    const auto plain = gcm(false, kdf16(keys.key, {"AEAD Resp Header Key"}),
                           nonce12(kdf(keys.iv, {"AEAD Resp Header IV"})),
                           bytes.substr(kLengthPart, size + kTag), {});
    // The fourth byte counts the bytes that must follow it: a value of 2 needs at least 6 in all.
    // The size test comes first so that this byte exists.
    if (!plain || plain->size() < 4 ||
        plain->size() < size_t{4} + static_cast<uint8_t>((*plain)[3])) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    result.status = ParseStatus::Complete;
    // Counts both tags, so the first body chunk starts right at this offset.
    result.consumed = kLengthPart + size + kTag;
    result.responseAuth = static_cast<uint8_t>((*plain)[0]);
    result.options = static_cast<uint8_t>((*plain)[1]);
    return result;
}

std::string sealResponse(const ResponseKeys& keys, std::string_view plain)
{
    const char length[2] = {static_cast<char>(plain.size() >> 8),
                            static_cast<char>(plain.size() & 0xFF)};
    // Uses the same labels as parseResponse. Key and nonce follow from keys alone, so a set of
    // keys should seal just one response: GCM must not repeat a nonce under the same key.
    std::string out =
        *gcm(true, kdf16(keys.key, {"AEAD Resp Header Len Key"}),
             nonce12(kdf(keys.iv, {"AEAD Resp Header Len IV"})), std::string_view(length, 2), {});
    out += *gcm(true, kdf16(keys.key, {"AEAD Resp Header Key"}),
                nonce12(kdf(keys.iv, {"AEAD Resp Header IV"})), plain, {});
    return out;
}

} // namespace clash::proto::vmess
