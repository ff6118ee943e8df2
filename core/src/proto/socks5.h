#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clash::proto::socks5 {

inline constexpr uint8_t kVersion = 5;
inline constexpr uint8_t kNoAuth = 0x00;
inline constexpr uint8_t kUserPass = 0x02;
inline constexpr uint8_t kNoAcceptable = 0xff;
inline constexpr uint8_t kCmdConnect = 0x01;
inline constexpr uint8_t kCmdUdpAssociate = 0x03;

enum class Reply : uint8_t {
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    NotAllowed = 0x02,
    NetworkUnreachable = 0x03,
    HostUnreachable = 0x04,
    ConnectionRefused = 0x05,
    TtlExpired = 0x06,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

// Client greeting (RFC 1928 section 3):
//   +-----+----------+----------+
//   | VER | NMETHODS | METHODS  |
//   |  1  |    1     | 1 to 255 |
//   +-----+----------+----------+
struct Greeting
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    std::vector<uint8_t> methods;
};
Greeting parseGreeting(std::string_view bytes);

// Username/password sub-negotiation (RFC 1929):
//   +-----+------+----------+------+----------+
//   | VER | ULEN |  UNAME   | PLEN |  PASSWD  |
//   |  1  |  1   | 1 to 255 |  1   | 1 to 255 |
//   +-----+------+----------+------+----------+
// VER is 0x01; the server answers VER, STATUS (0 = success).
struct Credentials
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    std::string username;
    std::string password;
};
Credentials parseCredentials(std::string_view bytes);

// Request (RFC 1928 section 4) and reply (section 6) share one layout:
//   +-----+-----+-------+------+----------+----------+
//   | VER | CMD |  RSV  | ATYP | DST.ADDR | DST.PORT |
//   |  1  |  1  | X'00' |  1   | Variable |    2     |
//   +-----+-----+-------+------+----------+----------+
// ATYP 1: 4-byte IPv4, 3: length-prefixed domain, 4: 16-byte IPv6.
// In a reply the CMD byte carries the reply code. Requests may CONNECT or
// UDP ASSOCIATE; BIND is refused.
struct Request
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    uint8_t command = 0;
    Reply error = Reply::Succeeded; // the reply code to send when Invalid
    TargetAddress destination;
};
Request parseRequest(std::string_view bytes);
Request parseReply(std::string_view bytes); // command holds the reply code

// The server's method choice and credentials status are both two bytes:
//   +-----+-----------------+
//   | VER | METHOD / STATUS |
//   +-----+-----------------+
struct ShortReply
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    uint8_t version = 0;
    uint8_t value = 0;
};
ShortReply parseShortReply(std::string_view bytes);

// Server replies; the bound address is reported as 0.0.0.0:0.
std::array<char, 2> encodeMethodChoice(uint8_t method);
std::array<char, 2> encodeCredentialsStatus(bool ok);
std::array<char, 10> encodeReply(Reply reply);
// A reply naming the bound address, as UDP ASSOCIATE needs: where the
// client sends its datagrams. bound is an IP literal.
std::string encodeBoundReply(Reply reply, const TargetAddress& bound);

// Every datagram between a client and the UDP relay (section 7):
//   +-----+------+------+----------+----------+----------+
//   | RSV | FRAG | ATYP | DST.ADDR | DST.PORT |   DATA   |
//   |  2  |  1   |  1   | Variable |    2     | Variable |
//   +-----+------+------+----------+----------+----------+
// RSV is zero; FRAG 0 is a whole datagram (we refuse fragments). Towards
// the client, DST names where the answer came from.
struct UdpHeader
{
    ParseStatus status = ParseStatus::Invalid; // a datagram is never incomplete
    size_t consumed = 0;
    uint8_t fragment = 0;
    TargetAddress destination;
};
UdpHeader parseUdpHeader(std::string_view bytes);
// Empty when the address is a name over 255 bytes.
std::string encodeUdpHeader(const TargetAddress& address);

// Client side, for socks5 upstream nodes.
std::string encodeGreeting(bool offerUserPass);
std::string encodeCredentials(std::string_view username, std::string_view password);
// Empty when the destination is a name longer than 255 bytes, which the
// request cannot carry (cutting it would name another host).
std::string encodeConnect(const TargetAddress& destination);
std::string encodeUdpAssociate(const TargetAddress& destination);

} // namespace clash::proto::socks5
