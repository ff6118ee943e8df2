/*
 * Builds and checks the WebSocket opening handshake and encodes and decodes frame headers, working
 * on byte buffers without doing any I/O. The key given to encodeHandshake must also go to
 * parseHandshakeReply, which recomputes the expected accept value from it. After that,
 * parseFrameHeader and encodeFrameHeader handle only the header of a frame, and applyMask covers
 * the payload separately. Both parsers report Incomplete until enough bytes are there, and are
 * then called again with the longer buffer from its start.
 */
#include "proto/websocket.h"

#include "proto/base64.h"
#include "proto/http_response.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <openssl/sha.h>
#include <optional>

namespace clash::proto::websocket {
namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads b as far as a reaches.
    // The casts matter since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool containsToken(std::string_view list, std::string_view token)
{
    // Compares whole list elements, so "keep-alive, Upgrade" matches at its second element while
    // "Upgrade2" does not match at all.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (equalsIgnoringCase(trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

std::string encodeHandshake(std::string_view host, std::string_view path, const Headers& headers,
                            std::string_view key)
{
    // A space in the path would end the request target early and turn the rest into part of the
    // version field.
    if (hasLineBreak(host) || hasLineBreak(path) || path.find(' ') != std::string_view::npos)
        return {};
    std::string hostLine(host);
    std::string extra;
    for (const auto& [name, value] : headers) {
        // A colon in a name would shift where the name ends and the value begins. One bad header
        // gives up the whole handshake instead of being skipped.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) ||
            name.find(':') != std::string::npos)
            return {};
        // Host is kept out of extra so that it is sent once; if headers holds several, the last
        // one wins.
        if (equalsIgnoringCase(name, "Host"))
            hostLine = value;
        else
            extra += name + ": " + value + "\r\n";
    }
    std::string out = "GET ";
    out += path.empty() ? "/" : path;
    out += " HTTP/1.1\r\nHost: " + hostLine +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    out += key;
    // Each extra line brings its own CRLF, so the last one here forms the blank line that ends the
    // request, with or without extra headers.
    out += "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
    return out;
}

std::string makeKey(std::span<const uint8_t, 16> nonce)
{
    return base64Encode(std::string_view(reinterpret_cast<const char*>(nonce.data()), 16));
}

std::string acceptFor(std::string_view key)
{
    const std::string text = std::string(key) + std::string(kGuid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

HandshakeReply parseHandshakeReply(std::string_view bytes, std::string_view key)
{
    HandshakeReply reply;
    const auto head = parseHttpResponseHead(bytes);
    reply.status = head.status;
    if (head.status == ParseStatus::Incomplete)
        return reply;
    // Captures reply by reference and returns a copy of it; consumed is still 0 then, as it is set
    // only after the last check.
    const auto fail = [&reply](std::string why) {
        reply.status = ParseStatus::Invalid;
        reply.error = std::move(why);
        return reply;
    };
    if (head.status == ParseStatus::Invalid)
        return fail("websocket server sent no valid HTTP answer");
    if (head.statusCode != 101)
        return fail("websocket server answered " + std::to_string(head.statusCode));
    const std::string_view text = bytes.substr(0, head.consumed - 2);
    const auto upgrade = responseHeader(text, "Upgrade");
    const auto connection = responseHeader(text, "Connection");
    // Upgrade has to match as a whole, but Connection is a list in which a server may name other
    // options beside Upgrade.
    if (!upgrade || !equalsIgnoringCase(*upgrade, "websocket") || !connection ||
        !containsToken(*connection, "Upgrade"))
        return fail("websocket server did not upgrade the connection");
    const auto accept = responseHeader(text, "Sec-WebSocket-Accept");
    // Base64 is case-sensitive, so this comparison is exact, unlike the two above.
    if (!accept || *accept != acceptFor(key))
        return fail("websocket server sent a wrong Sec-WebSocket-Accept");
    // Frames may already follow the answer in bytes; they start at this offset.
    reply.consumed = head.consumed;
    return reply;
}

FrameHeaderParse parseFrameHeader(std::string_view bytes)
{
    FrameHeaderParse result;
    if (bytes.size() < 2)
        return result;
    const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    FrameHeader& header = result.header;
    header.fin = (byte(0) & 0x80) != 0;
    header.opcode = static_cast<Opcode>(byte(0) & 0x0F);
    header.masked = (byte(1) & 0x80) != 0;
    const uint8_t opcode = byte(0) & 0x0F;
    const bool knownOpcode = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    const uint8_t shortLength = byte(1) & 0x7F;
    // The first two bytes decide this, so a bad frame is refused before its extended length
    // arrives. Control frames also never get past here with a length code of 126 or 127, since
    // both exceed kMaxControlPayload.
    if ((byte(0) & 0x70) != 0 || !knownOpcode ||
        (isControl(header.opcode) && (!header.fin || shortLength > kMaxControlPayload))) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    const size_t lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    // At most 2 + 8 + 4 = 14 bytes, which is kMaxFrameHeader.
    header.size = 2 + lengthBytes + (header.masked ? 4 : 0);
    // The header is only partly filled at this point; length and mask count only once status is
    // Complete.
    if (bytes.size() < header.size)
        return result;
    header.length = shortLength;
    if (lengthBytes > 0) {
        header.length = 0;
        // Big endian: the bytes 0x01 0x00 give 256.
        for (size_t i = 0; i < lengthBytes; ++i)
            header.length = header.length << 8 | byte(2 + i);
        if (lengthBytes == 8 && (header.length >> 63) != 0) {
            result.status = ParseStatus::Invalid;
            return result;
        }
    }
    if (header.masked)
        std::memcpy(header.mask.data(), bytes.data() + 2 + lengthBytes, 4);
    result.status = ParseStatus::Complete;
    return result;
}

size_t encodeFrameHeader(std::span<uint8_t, kMaxFrameHeader> out, Opcode opcode, uint64_t length,
                         const MaskKey* mask)
{
    out[0] = 0x80 | static_cast<uint8_t>(opcode);
    const uint8_t maskBit = mask ? 0x80 : 0;
    size_t size = 2;
    // Picks the shortest form that fits: 125 goes into the second byte itself, 200 becomes 126,
    // 0x00, 0xC8, and 65536 takes the eight-byte form.
    if (length < 126) {
        out[1] = maskBit | static_cast<uint8_t>(length);
    } else if (length <= 0xFFFF) {
        out[1] = maskBit | 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        size = 4;
    } else {
        out[1] = maskBit | 127;
        for (size_t i = 0; i < 8; ++i)
            out[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
        size = 10;
    }
    // The key goes last, right before the payload. The payload is not touched here, so it has to
    // pass through applyMask with the same key.
    if (mask) {
        std::memcpy(out.data() + size, mask->data(), 4);
        size += 4;
    }
    return size;
}

void applyMask(std::span<uint8_t> data, const MaskKey& mask, uint64_t offset)
{
    // Eight bytes at a time with the key rotated to where this piece starts.
    uint8_t rotated[8];
    // With offset 5 the pattern starts at mask[1] and runs 1, 2, 3, 0 twice. Since XOR undoes
    // itself, the same call masks and unmasks.
    for (size_t i = 0; i < 8; ++i)
        rotated[i] = mask[(offset + i) % 4];
    uint64_t word;
    // Key and data are both loaded with memcpy, so byte order cancels out and data needs no
    // alignment.
    std::memcpy(&word, rotated, 8);
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, data.data() + i, 8);
        chunk ^= word;
        std::memcpy(data.data() + i, &chunk, 8);
    }
    // i is a multiple of eight here, so the pattern continues from its start: of 13 bytes, the
    // last five use rotated[0] to rotated[4].
    for (; i < data.size(); ++i)
        data[i] ^= rotated[i % 8];
}

} // namespace clash::proto::websocket
