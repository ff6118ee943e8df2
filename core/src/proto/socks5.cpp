#include "proto/socks5.h"

#include "proto/socks_address.h"

#include <algorithm>

namespace clash::proto::socks5 {
namespace {

uint8_t byteAt(std::string_view bytes, size_t i)
{
    return static_cast<uint8_t>(bytes[i]);
}

// Parses VER CMD RSV ATYP ADDR PORT; shared by requests and replies.
Request parseAddressed(std::string_view bytes)
{
    Request result;
    if (bytes.size() < 4)
        return result;
    if (byteAt(bytes, 0) != kVersion || byteAt(bytes, 2) != 0) {
        result.status = ParseStatus::Invalid;
        result.error = Reply::GeneralFailure;
        return result;
    }
    result.command = byteAt(bytes, 1);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t addressEnd = 0;
    switch (byteAt(bytes, 3)) {
    case 0x01:
        addressEnd = 4 + 4;
        if (bytes.size() >= addressEnd)
            result.destination.host = ipv4ToString(raw + 4);
        break;
    case 0x04:
        addressEnd = 4 + 16;
        if (bytes.size() >= addressEnd)
            result.destination.host = ipv6ToString(raw + 4);
        break;
    case 0x03: {
        if (bytes.size() < 5)
            return result;
        const size_t length = byteAt(bytes, 4);
        addressEnd = 5 + length;
        if (length == 0) {
            result.status = ParseStatus::Invalid;
            result.error = Reply::GeneralFailure;
            return result;
        }
        if (bytes.size() >= addressEnd) {
            result.destination.host = std::string(bytes.substr(5, length));
            for (unsigned char c : result.destination.host) {
                if (c <= ' ' || c == 0x7f) {
                    result.status = ParseStatus::Invalid;
                    result.error = Reply::GeneralFailure;
                    return result;
                }
            }
        }
        break;
    }
    default:
        result.status = ParseStatus::Invalid;
        result.error = Reply::AddressTypeNotSupported;
        return result;
    }
    if (bytes.size() < addressEnd + 2)
        return result;
    result.destination.port =
        static_cast<uint16_t>(byteAt(bytes, addressEnd) << 8 | byteAt(bytes, addressEnd + 1));
    result.consumed = addressEnd + 2;
    result.status = ParseStatus::Complete;
    return result;
}

} // namespace

Greeting parseGreeting(std::string_view bytes)
{
    Greeting result;
    if (bytes.empty())
        return result;
    if (byteAt(bytes, 0) != kVersion) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    if (bytes.size() < 2)
        return result;
    const size_t count = byteAt(bytes, 1);
    if (count == 0) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    if (bytes.size() < 2 + count)
        return result;
    result.methods.assign(bytes.begin() + 2, bytes.begin() + 2 + count);
    result.consumed = 2 + count;
    result.status = ParseStatus::Complete;
    return result;
}

Credentials parseCredentials(std::string_view bytes)
{
    Credentials result;
    if (bytes.empty())
        return result;
    if (byteAt(bytes, 0) != 0x01) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    if (bytes.size() < 2)
        return result;
    const size_t userLength = byteAt(bytes, 1);
    if (bytes.size() < 3 + userLength)
        return result;
    const size_t passLength = byteAt(bytes, 2 + userLength);
    if (bytes.size() < 3 + userLength + passLength)
        return result;
    result.username = bytes.substr(2, userLength);
    result.password = bytes.substr(3 + userLength, passLength);
    result.consumed = 3 + userLength + passLength;
    result.status = ParseStatus::Complete;
    return result;
}

Request parseRequest(std::string_view bytes)
{
    Request result = parseAddressed(bytes);
    if (result.status == ParseStatus::Complete && result.command != kCmdConnect) {
        result.status = ParseStatus::Invalid;
        result.error = Reply::CommandNotSupported;
    }
    return result;
}

ShortReply parseShortReply(std::string_view bytes)
{
    ShortReply result;
    if (bytes.size() < 2)
        return result;
    result.status = ParseStatus::Complete;
    result.consumed = 2;
    result.version = byteAt(bytes, 0);
    result.value = byteAt(bytes, 1);
    return result;
}

Request parseReply(std::string_view bytes)
{
    return parseAddressed(bytes);
}

std::array<char, 2> encodeMethodChoice(uint8_t method)
{
    return {static_cast<char>(kVersion), static_cast<char>(method)};
}

std::array<char, 2> encodeCredentialsStatus(bool ok)
{
    return {0x01, static_cast<char>(ok ? 0x00 : 0x01)};
}

std::array<char, 10> encodeReply(Reply reply)
{
    return {static_cast<char>(kVersion), static_cast<char>(reply), 0, 0x01, 0, 0, 0, 0, 0, 0};
}

std::string encodeGreeting(bool offerUserPass)
{
    if (offerUserPass)
        return {static_cast<char>(kVersion), 2, static_cast<char>(kNoAuth),
                static_cast<char>(kUserPass)};
    return {static_cast<char>(kVersion), 1, static_cast<char>(kNoAuth)};
}

std::string encodeCredentials(std::string_view username, std::string_view password)
{
    std::string out{0x01};
    out += static_cast<char>(std::min<size_t>(username.size(), 255));
    out += username.substr(0, 255);
    out += static_cast<char>(std::min<size_t>(password.size(), 255));
    out += password.substr(0, 255);
    return out;
}

std::string encodeConnect(const TargetAddress& destination)
{
    std::string out{static_cast<char>(kVersion), static_cast<char>(kCmdConnect), 0};
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    if (parseIpv4(destination.host, v4)) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else if (parseIpv6(destination.host, v6)) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(v6.data()), v6.size());
    } else {
        if (destination.host.size() > 255)
            return {};
        out += '\x03';
        out += static_cast<char>(destination.host.size());
        out += destination.host;
    }
    out += static_cast<char>(destination.port >> 8);
    out += static_cast<char>(destination.port & 0xff);
    return out;
}

} // namespace clash::proto::socks5
