#pragma once

#include "proto/parse_status.h"

#include <cstdint>
#include <string>
#include <string_view>

// simple-obfs, the Shadowsocks plugin that dresses a connection as an HTTP
// upgrade or a TLS session. Only the first exchange is dressed in http
// mode; in tls mode every later chunk travels as a TLS application data
// record. The "encryption" is the Shadowsocks stream inside.
namespace clash::proto::obfs {

// http mode, client side: a WebSocket upgrade whose body is the first
// payload (it follows the head in the same write):
//   GET / HTTP/1.1
//   Host: <host>              (":port" added unless 80)
//   User-Agent: curl/7.<a>.<b>
//   Upgrade: websocket
//   Connection: Upgrade
//   Sec-WebSocket-Key: <base64 of 16 random bytes>
//   Content-Length: <payload size>
std::string httpRequestHead(std::string_view host, uint16_t port, size_t payloadSize);

// The server's answer, "HTTP/1.1 101 ..." up to the blank line; raw bytes
// follow. Invalid when it is not a 101.
struct HttpResponse
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
};
HttpResponse parseHttpResponse(std::string_view bytes);

// tls mode, client side: a TLS 1.2 ClientHello record whose SessionTicket
// extension carries the first payload (at most kMaxTicket bytes):
//   record 16 03 01 len | handshake 01 len(3) | 03 03 | time(4) random(28)
//   | session id (32) | 28 cipher suites | no compression | extensions:
//   SessionTicket(payload), server_name(host), ec_point_formats,
//   supported_groups, signature_algorithms, encrypt_then_mac,
//   extended_master_secret
inline constexpr size_t kMaxTicket = 16 * 1024;
std::string tlsClientHello(std::string_view host, std::string_view payload);

// Later chunks: application data records of at most kMaxRecord bytes each:
//   +------+---------+--------+----------+
//   | 0x17 | 03 03   | Length | Payload  |
//   +------+---------+--------+----------+
inline constexpr size_t kMaxRecord = 16 * 1024;
inline constexpr size_t kRecordHeader = 5;
// The 5-byte header of a record carrying size bytes.
std::string tlsRecordHeader(size_t size);

// One record the server sent: its type and where its payload lies. The
// server answers with a ServerHello (0x16) and a ChangeCipherSpec (0x14)
// record; every record after those carries payload (the first, typed 0x16
// as a "Finished", already does).
struct TlsRecord
{
    ParseStatus status = ParseStatus::Incomplete;
    uint8_t type = 0;
    size_t payloadSize = 0; // once the 5-byte header is complete
};
// Reads a record header from the front of bytes. Invalid for a type other
// than handshake, change cipher spec or application data.
TlsRecord parseTlsRecordHeader(std::string_view bytes);

} // namespace clash::proto::obfs
