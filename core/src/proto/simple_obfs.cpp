/*
 * Builds and reads the dressing around a proxied stream: an HTTP upgrade head, or TLS-shaped
 * records that carry the stream without any TLS cryptography of their own. The encoders return
 * only framing, except tlsClientHello, which embeds the first payload in the hello itself. The two
 * parsers look at the front of a buffer and answer Incomplete until they can decide, so a caller
 * can add bytes and call again from the same position. Neither keeps state between calls.
 */
#include "proto/simple_obfs.h"

#include "proto/base64.h"

#include <array>
#include <ctime>
#include <openssl/rand.h>

namespace clash::proto::obfs {
namespace {

std::string randomBytes(size_t size)
{
    std::string bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size));
    return bytes;
}

// Writes big-endian, as TLS wants its length and code fields. Only the low 16 bits of value
// survive, so a size must not exceed 65535.
void put16(std::string& out, size_t value)
{
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

void put32(std::string& out, uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}

constexpr std::array<uint16_t, 28> kCipherSuites = {
    0xc02c, 0xc030, 0x009f, 0xcca9, 0xcca8, 0xccaa, 0xc02b, 0xc02f, 0x009e, 0xc024,
    0xc028, 0x006b, 0xc023, 0xc027, 0x0067, 0xc00a, 0xc014, 0x0039, 0xc009, 0xc013,
    0x0033, 0x009d, 0x009c, 0x003d, 0x003c, 0x0035, 0x002f, 0x00ff,
};

constexpr std::array<uint16_t, 15> kSignatureAlgorithms = {
    0x0601, 0x0602, 0x0603, 0x0501, 0x0502, 0x0503, 0x0401, 0x0402,
    0x0403, 0x0301, 0x0302, 0x0303, 0x0201, 0x0202, 0x0203,
};

std::string extensions(std::string_view host, std::string_view payload)
{
    std::string out;
    put16(out, 0x0023); // session ticket: the payload
    put16(out, payload.size());
    out.append(payload);
    put16(out, 0x0000); // server name
    // Three nested lengths: the extension holds a 2-byte list length, a type byte and a 2-byte
    // name length before the host, and each inner length leaves out what precedes it. An 11-byte
    // host gives 16, 14 and 11.
    put16(out, host.size() + 5);
    put16(out, host.size() + 3);
    out += '\0';
    put16(out, host.size());
    out.append(host);
    // The explicit length is needed because the literal contains NUL bytes, at which the plain C
    // string constructor would stop.
    out += std::string("\x00\x0b\x00\x04\x03\x00\x01\x02", 8); // ec point formats
    out += std::string("\x00\x0a\x00\x0a\x00\x08\x00\x1d\x00\x17\x00\x19\x00\x18", 14);
    put16(out, 0x000d); // signature algorithms
    // 15 algorithms of two bytes make a list of 30, and the extension adds the list's own length
    // field for 32.
    put16(out, kSignatureAlgorithms.size() * 2 + 2);
    put16(out, kSignatureAlgorithms.size() * 2);
    for (uint16_t algorithm : kSignatureAlgorithms)
        put16(out, algorithm);
    out += std::string("\x00\x16\x00\x00", 4); // encrypt then MAC
    out += std::string("\x00\x17\x00\x00", 4); // extended master secret
    return out;
}

} // namespace

std::string httpRequestHead(std::string_view host, uint16_t port, size_t payloadSize)
{
    unsigned char version[2];
    RAND_bytes(version, 2);
    std::string head = "GET / HTTP/1.1\r\nHost: " + std::string(host);
    if (port != 80)
        head += ":" + std::to_string(port);
    // The remainders keep the stated version between 7.0.0 and 7.50.1.
    head += "\r\nUser-Agent: curl/7." + std::to_string(version[0] % 51) + "." +
            std::to_string(version[1] % 2) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
            "Sec-WebSocket-Key: " + base64Encode(randomBytes(16)) +
            "\r\nContent-Length: " + std::to_string(payloadSize) + "\r\n\r\n";
    return head;
}

HttpResponse parseHttpResponse(std::string_view bytes)
{
    HttpResponse response;
    constexpr std::string_view kSwitching = "HTTP/1.1 101";
    // Compares only as many bytes as both sides have, so "HTTP/1" is a possible start and stays
    // Incomplete, while "HTTP/1.1 2" fails at once.
    if (bytes.substr(0, kSwitching.size()) != kSwitching.substr(0, bytes.size())) {
        response.status = ParseStatus::Invalid;
        return response;
    }
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return response;
    response.status = ParseStatus::Complete;
    // Includes the four bytes of the blank line; whatever follows belongs to the stream and is
    // left to the caller.
    response.consumed = end + 4;
    return response;
}

std::string tlsClientHello(std::string_view host, std::string_view payload)
{
    std::string body = "\x03\x03";
    put32(body, static_cast<uint32_t>(std::time(nullptr)));
    body += randomBytes(28);
    body += '\x20';
    body += randomBytes(32);
    put16(body, kCipherSuites.size() * 2);
    for (uint16_t suite : kCipherSuites)
        put16(body, suite);
    body += std::string("\x01\x00", 2);
    // Built apart from the body because the total length has to be written ahead of the
    // extensions.
    const std::string ext = extensions(host, payload);
    put16(body, ext.size());
    body += ext;
    std::string record = "\x16\x03\x01";
    // The record length counts the 4-byte handshake header, a type byte and a 3-byte length, on
    // top of the body.
    put16(record, body.size() + 4);
    record += '\x01';
    // Top byte of the 24-bit handshake length. put16 below writes the lower two, so the body must
    // stay under 64 KiB.
    record += '\0';
    put16(record, body.size());
    record += body;
    return record;
}

std::string tlsRecordHeader(size_t size)
{
    std::string header = "\x17\x03\x03";
    put16(header, size);
    return header;
}

TlsRecord parseTlsRecordHeader(std::string_view bytes)
{
    TlsRecord record;
    if (bytes.empty())
        return record;
    record.type = static_cast<uint8_t>(bytes[0]);
    // The type is judged from the first byte alone, so an answer of another kind is refused before
    // the full header arrives.
    if (record.type != 0x14 && record.type != 0x16 && record.type != 0x17) {
        record.status = ParseStatus::Invalid;
        return record;
    }
    if (bytes.size() < kRecordHeader)
        return record;
    // Without the casts a signed char above 0x7f would be sign-extended and spoil the sum; with
    // them 01 bb gives 443.
    record.payloadSize = static_cast<uint8_t>(bytes[3]) << 8 | static_cast<uint8_t>(bytes[4]);
    record.status = ParseStatus::Complete;
    return record;
}

} // namespace clash::proto::obfs
