/*
 * Encodes and parses the SOCKS5 messages of both roles: what a server reads and answers, and what
 * a client exchanges with an upstream node. The parsers for the TCP side work on the front of a
 * buffer: Incomplete means call again with more bytes, and consumed tells how many to drop once
 * Complete. Requests and replies share parseAddressed on the way in, and encodeCommand serves both
 * on the way out, because they differ only in what the second byte means.
 */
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
    // Four bytes reach up to ATYP, so the checks below can index them without further tests.
    if (bytes.size() < 4)
        return result;
    if (byteAt(bytes, 0) != kVersion || byteAt(bytes, 2) != 0) {
        result.status = ParseStatus::Invalid;
        result.error = Reply::GeneralFailure;
        return result;
    }
    result.command = byteAt(bytes, 1);
    const auto address = parseSocksAddress(bytes.substr(3));
    if (address.status == ParseStatus::Invalid) {
        const uint8_t type = byteAt(bytes, 3);
        // A known type that still fails means an unusable name, such as an empty one, and gets the
        // general code. Only an unknown type earns 0x08.
        const bool known = type == 0x01 || type == 0x03 || type == 0x04;
        result.status = ParseStatus::Invalid;
        result.error = known ? Reply::GeneralFailure : Reply::AddressTypeNotSupported;
        return result;
    }
    if (address.status == ParseStatus::Incomplete)
        return result;
    result.destination = address.address;
    // VER, CMD and RSV sit before the address: an IPv4 request takes 3 + 7 = 10 bytes.
    result.consumed = 3 + address.consumed;
    result.status = ParseStatus::Complete;
    return result;
}

} // namespace

Greeting parseGreeting(std::string_view bytes)
{
    Greeting result;
    if (bytes.empty())
        return result;
    // The version is checked from the first byte, so another protocol is refused without waiting
    // for more.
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
    // 05 02 00 02 yields the methods 0 and 2 and consumes 4 bytes.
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
    // The 3 covers VER, ULEN and the PLEN byte behind the name, which must have arrived before it
    // can be read.
    if (bytes.size() < 3 + userLength)
        return result;
    const size_t passLength = byteAt(bytes, 2 + userLength);
    if (bytes.size() < 3 + userLength + passLength)
        return result;
    result.username = bytes.substr(2, userLength);
    result.password = bytes.substr(3 + userLength, passLength);
    // For "bob" and "pw", PLEN is at index 5, the password starts at 6, and 8 bytes are consumed.
    result.consumed = 3 + userLength + passLength;
    result.status = ParseStatus::Complete;
    return result;
}

Request parseRequest(std::string_view bytes)
{
    Request result = parseAddressed(bytes);
    // The command is judged only after the address has parsed, so a bad address reports its own
    // error first. BIND, 0x02, ends here.
    if (result.status == ParseStatus::Complete && result.command != kCmdConnect &&
        result.command != kCmdUdpAssociate) {
        result.status = ParseStatus::Invalid;
        result.error = Reply::CommandNotSupported;
    }
    return result;
}

// Never Invalid: the version byte is handed on unjudged, because a method choice carries 5 and a
// credentials status 1. The caller has to compare it.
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

// There is no command filter here, since the byte is a reply code. Complete therefore means only
// well-formed, and the caller must read command to learn whether the request succeeded.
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
    // The braces build the string from a list of chars, so the zero of kNoAuth is kept as a byte.
    if (offerUserPass)
        return {static_cast<char>(kVersion), 2, static_cast<char>(kNoAuth),
                static_cast<char>(kUserPass)};
    return {static_cast<char>(kVersion), 1, static_cast<char>(kNoAuth)};
}

std::string encodeCredentials(std::string_view username, std::string_view password)
{
    std::string out{0x01};
    // Length byte and text are cut at the same 255, so they stay in step: a 300-byte name goes out
    // as 0xff and its first 255 bytes.
    out += static_cast<char>(std::min<size_t>(username.size(), 255));
    out += username.substr(0, 255);
    out += static_cast<char>(std::min<size_t>(password.size(), 255));
    out += password.substr(0, 255);
    return out;
}

namespace {

std::string encodeCommand(uint8_t command, const TargetAddress& destination)
{
    std::string out{static_cast<char>(kVersion), static_cast<char>(command), 0};
    // An empty string stands for failure, so no half-built message leaves here.
    if (!appendSocksAddress(out, destination))
        return {};
    return out;
}

} // namespace

std::string encodeConnect(const TargetAddress& destination)
{
    return encodeCommand(kCmdConnect, destination);
}

std::string encodeUdpAssociate(const TargetAddress& destination)
{
    return encodeCommand(kCmdUdpAssociate, destination);
}

std::string encodeBoundReply(Reply reply, const TargetAddress& bound)
{
    std::string out = encodeCommand(static_cast<uint8_t>(reply), bound);
    if (out.empty()) {
        const auto fixed = encodeReply(reply);
        out.assign(fixed.begin(), fixed.end());
    }
    return out;
}

UdpHeader parseUdpHeader(std::string_view bytes)
{
    UdpHeader result;
    if (bytes.size() < 3 || bytes[0] != 0 || bytes[1] != 0) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    // Handed on without a check; refusing fragments is left to the caller.
    result.fragment = byteAt(bytes, 2);
    const auto address = parseSocksAddress(bytes.substr(3));
    if (address.status != ParseStatus::Complete) {
        result.status = ParseStatus::Invalid; // a datagram is whole or nothing
        return result;
    }
    result.destination = address.address;
    // Where DATA begins: index 10 behind an IPv4 address.
    result.consumed = 3 + address.consumed;
    result.status = ParseStatus::Complete;
    return result;
}

std::string encodeUdpHeader(const TargetAddress& address)
{
    std::string out(3, '\0');
    if (!appendSocksAddress(out, address))
        return {};
    return out;
}

} // namespace clash::proto::socks5
