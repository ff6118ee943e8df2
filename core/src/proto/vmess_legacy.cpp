/*
 * Seals and opens the VMess header that came before the AEAD one, and derives and reads the
 * matching response. sealHeader takes both the 16-byte tag and the IV from the same unixTime, so
 * openHeader needs that exact second to get the instruction back. responseKeys hashes the
 * request's body key and IV into the pair that sealResponse and parseResponse work with. No state
 * is kept between calls.
 */
#include "proto/vmess_legacy.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace clash::proto::vmess::legacy {
namespace {

Bytes16 md5(std::string_view data)
{
    Bytes16 out{};
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_md5(), nullptr);
    return out;
}

std::string timeBytes(int64_t unixTime)
{
    std::string out(8, '\0');
    // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0, so time 258 ends in the
    // bytes 01 02.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(static_cast<uint64_t>(unixTime) >> (56 - 8 * i));
    return out;
}

// AES-128-CFB over the whole input in one go; the stream starts afresh
// for every header.
std::string cfb(bool encrypt, const Bytes16& key, const Bytes16& iv, std::string_view input)
{
    std::string out(input.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(),
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                     reinterpret_cast<const unsigned char*>(input.data()),
                                     static_cast<int>(input.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // CFB turns each input byte into one output byte, so there is no padding and no final call.
    // Failure comes back as an empty string.
    return ok ? out : std::string();
}

Bytes16 headerIv(int64_t unixTime)
{
    const std::string time = timeBytes(unixTime);
    return md5(time + time + time + time);
}

} // namespace

std::string sealHeader(const Bytes16& uuid, const Bytes16& cmdKey, std::string_view instruction,
                       int64_t unixTime)
{
    const std::string time = timeBytes(unixTime);
    unsigned char auth[EVP_MAX_MD_SIZE];
    unsigned int authSize = 0;
    HMAC(EVP_md5(), uuid.data(), static_cast<int>(uuid.size()),
         reinterpret_cast<const unsigned char*>(time.data()), time.size(), auth, &authSize);
    std::string out(reinterpret_cast<const char*>(auth), authSize);
    out += cfb(true, cmdKey, headerIv(unixTime), instruction);
    return out;
}

std::optional<std::string> openHeader(const Bytes16& uuid, const Bytes16& cmdKey,
                                      std::string_view sealed, int64_t unixTime)
{
    // The tag does not depend on the instruction, so sealing an empty one yields just the 16 bytes
    // to compare with.
    if (sealed.size() < 16 || sealed.substr(0, 16) != sealHeader(uuid, cmdKey, "", unixTime))
        return std::nullopt;
    return cfb(false, cmdKey, headerIv(unixTime), sealed.substr(16));
}

ResponseKeys responseKeys(const Request& request)
{
    return {md5(asText(request.bodyKey)), md5(asText(request.bodyIv))};
}

ResponseParse parseResponse(std::string_view bytes, const ResponseKeys& keys)
{
    ResponseParse result;
    if (bytes.size() < 4)
        return result;
    // CFB can decrypt a prefix on its own, so CmdLen is readable before the command data has
    // arrived.
    const std::string head = cfb(false, keys.key, keys.iv, bytes.substr(0, 4));
    // A CmdLen of 5 makes size 9; with only 7 bytes at hand the answer stays Incomplete and
    // consumed stays 0.
    const size_t size = 4 + static_cast<uint8_t>(head[3]);
    if (bytes.size() < size)
        return result;
    result.status = ParseStatus::Complete;
    result.consumed = size;
    result.responseAuth = static_cast<uint8_t>(head[0]);
    result.options = static_cast<uint8_t>(head[1]);
    return result;
}

std::string sealResponse(const ResponseKeys& keys, std::string_view plain)
{
    return cfb(true, keys.key, keys.iv, plain);
}

} // namespace clash::proto::vmess::legacy
