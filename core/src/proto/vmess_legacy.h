#pragma once

#include "proto/vmess_header.h"

#include <cstdint>
#include <string>
#include <string_view>

// VMess as it was before AEAD headers, still what nodes with alterId > 0
// speak. The instruction and the body are those of vmess_header.h and
// vmess_body.h; only the header's protection and the response keys differ.
namespace clash::proto::vmess::legacy {

// The request header:
//
//   +--------------------------+------------------------------------+
//   | Auth                     | AES-128-CFB(instruction)           |
//   +--------------------------+------------------------------------+
//   |           16             | as long as the instruction         |
//   +--------------------------+------------------------------------+
//
// Auth = HMAC-MD5(key = uuid, time as 8 bytes big endian); the
// instruction is encrypted with key cmdKey and IV MD5(time x 4). The server
// takes times within two minutes of its own.
std::string sealHeader(const Bytes16& uuid, const Bytes16& cmdKey, std::string_view instruction,
                       int64_t unixTime);

// The server's key and IV: MD5 of the request's body key and IV.
ResponseKeys responseKeys(const Request& request);

// The response header, AES-128-CFB with those key and IV:
//
//   +------+-----+-----+--------+-----------+
//   | Resp | Opt | Cmd | CmdLen | Cmd data  |
//   |  1   |  1  |  1  |   1    |  CmdLen   |
//   +------+-----+-----+--------+-----------+
//
// As parseResponse, the command is read over and ignored.
ResponseParse parseResponse(std::string_view bytes, const ResponseKeys& keys);

// What a server sends; for tests of the parser.
std::string sealResponse(const ResponseKeys& keys, std::string_view plain);

// The server's reading of a header sealed at unixTime, for round-trip tests.
std::optional<std::string> openHeader(const Bytes16& uuid, const Bytes16& cmdKey,
                                      std::string_view sealed, int64_t unixTime);

} // namespace clash::proto::vmess::legacy
