#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <array>
#include <string>
#include <string_view>

namespace clash::proto::socks4 {

// SOCKS4 CONNECT request, with the SOCKS4a extension for host names:
//   +----+----+---------+--------+----------+------+----------------+------+
//   | VN | CD | DSTPORT | DSTIP  | USERID   | NULL | HOST (4a only) | NULL |
//   | 1  | 1  |    2    |   4    | variable |  1   |   variable     |  1   |
//   +----+----+---------+--------+----------+------+----------------+------+
// VN is 4, CD 1 (CONNECT). DSTIP 0.0.0.x with x != 0 announces a 4a host name.
struct Request
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    std::string userId;
    TargetAddress destination;
};

inline constexpr size_t kMaxField = 255;

Request parseRequest(std::string_view bytes);

// Reply: VN 0, CD 90 (granted) or 91 (rejected), then DSTPORT and DSTIP zeroed.
std::array<char, 8> encodeReply(bool granted);

} // namespace clash::proto::socks4
