#include "proto/trojan_request.h"

#include "proto/socks_address.h"

#include <array>
#include <openssl/evp.h>

namespace clash::proto::trojan {

std::string passwordKey(std::string_view password)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!EVP_Digest(password.data(), password.size(), digest.data(), &length, EVP_sha224(),
                    nullptr))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 0x0f];
    }
    return key;
}

std::optional<std::string> encodeRequest(std::string_view key, const TargetAddress& destination,
                                         uint8_t command)
{
    if (key.size() != kKeyLength || destination.host.empty() || destination.host.size() > 255)
        return std::nullopt;
    std::string out;
    out.reserve(kKeyLength + 2 + 2 + 1 + destination.host.size() + 2 + 2);
    out.append(key);
    out += "\r\n";
    out += static_cast<char>(command);
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    if (parseIpv4(destination.host, v4)) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else if (parseIpv6(destination.host, v6)) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(v6.data()), v6.size());
    } else {
        out += '\x03';
        out += static_cast<char>(destination.host.size());
        out += destination.host;
    }
    out += static_cast<char>(destination.port >> 8);
    out += static_cast<char>(destination.port & 0xff);
    out += "\r\n";
    return out;
}

} // namespace clash::proto::trojan
