/*
 * Builds the head of a trojan connection and frames UDP datagrams for a byte stream. passwordKey
 * turns the password into the hex key that encodeRequest puts first, so it has to run before a
 * request is encoded. encodeUdpHeader and parseUdpFrame are counterparts: an address, a 2-byte
 * length and CRLF, with the payload behind them.
 */
#include "proto/trojan_request.h"

#include "proto/socks_address.h"

#include <array>
#include <openssl/evp.h>

namespace clash::proto::trojan {

std::string passwordKey(std::string_view password)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-224 gives 28 bytes, hence 56 hex digits. A failed digest yields an empty string instead
    // of a key.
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
    // Sized for a host name: key, CRLF, command and type, length byte, name, port, CRLF. It is
    // only a hint; a short IPv6 literal such as ::1 outgrows it, and the string then reallocates.
    out.reserve(kKeyLength + 2 + 2 + 1 + destination.host.size() + 2 + 2);
    out.append(key);
    out += "\r\n";
    out += static_cast<char>(command);
    if (!appendSocksAddress(out, destination))
        return std::nullopt;
    out += "\r\n";
    return out;
}

std::optional<std::string> encodeUdpHeader(const TargetAddress& address, size_t payloadSize)
{
    std::string out;
    // The length field has 16 bits, so a larger payload could not be described to the peer.
    if (payloadSize > 0xffff || !appendSocksAddress(out, address))
        return std::nullopt;
    out += static_cast<char>(payloadSize >> 8);
    out += static_cast<char>(payloadSize & 0xff);
    out += "\r\n";
    return out;
}

UdpFrame parseUdpFrame(std::string_view bytes)
{
    UdpFrame frame;
    const auto address = parseSocksAddress(bytes);
    if (address.status != ParseStatus::Complete) {
        // Passes Incomplete on as well, so a frame cut inside its address can wait for more of the
        // stream.
        frame.status = address.status;
        return frame;
    }
    const size_t at = address.consumed;
    if (bytes.size() < at + 4)
        return frame;
    // Checked before the length is used, so a stream out of step fails here instead of waiting for
    // up to 65535 bytes.
    if (bytes[at + 2] != '\r' || bytes[at + 3] != '\n') {
        frame.status = ParseStatus::Invalid;
        return frame;
    }
    frame.payloadSize = static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
    frame.payloadOffset = at + 4;
    if (bytes.size() < frame.payloadOffset + frame.payloadSize)
        return frame;
    // The next frame starts here. An IPv4 address and 5 payload bytes give offset 11 and 16 bytes
    // consumed.
    frame.consumed = frame.payloadOffset + frame.payloadSize;
    frame.address = address.address;
    frame.status = ParseStatus::Complete;
    return frame;
}

} // namespace clash::proto::trojan
