/*
 * Builds and parses the heads of Mux.Cool frames; the payload bytes themselves do not pass through
 * here. The encoders assemble the metadata first because its size goes in front of it, then append
 * the data length when there is data. parseFrameHead reads such a head back and keeps no state, so
 * after Incomplete the caller passes the same bytes again with more appended.
 */
#include "proto/mux_cool.h"

#include "proto/vmess_header.h"

namespace clash::proto::mux {
namespace {

void put16(std::string& out, size_t value)
{
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

size_t get16(std::string_view bytes, size_t at)
{
    return static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
}

std::string frame(const std::string& metadata, size_t dataSize)
{
    std::string out;
    put16(out, metadata.size());
    out += metadata;
    if (dataSize > 0)
        put16(out, dataSize);
    return out;
}

std::string metadata(uint16_t id, Status status, size_t dataSize)
{
    std::string out;
    put16(out, id);
    out += static_cast<char>(status);
    out += static_cast<char>(dataSize > 0 ? kOptionData : 0);
    return out;
}

} // namespace

std::string encodeNew(uint16_t id, const TargetAddress& destination, size_t dataSize)
{
    // An empty host gives the same empty result as one over 255 bytes, so callers check for it
    // before sending.
    if (destination.host.empty() || destination.host.size() > 255)
        return {};
    std::string meta = metadata(id, Status::New, dataSize);
    meta += '\x01'; // TCP
    vmess::appendVmessAddress(meta, destination);
    return frame(meta, dataSize);
}

std::string encodeKeep(uint16_t id, size_t dataSize)
{
    return frame(metadata(id, Status::Keep, dataSize), dataSize);
}

std::string encodeEnd(uint16_t id)
{
    return frame(metadata(id, Status::End, 0), 0);
}

FrameHead parseFrameHead(std::string_view bytes)
{
    FrameHead head;
    if (bytes.size() < 2)
        return head;
    const size_t metaSize = get16(bytes, 0);
    // ID, status and option take 4 bytes, so the fixed reads up to offset 5 stay inside the
    // metadata.
    if (metaSize < 4) {
        head.status = ParseStatus::Invalid;
        return head;
    }
    if (bytes.size() < 2 + metaSize)
        return head;
    head.id = static_cast<uint16_t>(get16(bytes, 2));
    const uint8_t status = static_cast<uint8_t>(bytes[4]);
    if (status < 1 || status > 4) {
        head.status = ParseStatus::Invalid;
        return head;
    }
    head.frameStatus = static_cast<Status>(status);
    head.option = static_cast<uint8_t>(bytes[5]);
    // Counting by metaSize steps over whatever follows the option byte, such as a New frame's
    // address, without reading it.
    head.consumed = 2 + metaSize;
    // With 4 bytes of metadata, the data length sits at offset 6 and consumed ends at 8.
    if (head.option & kOptionData) {
        if (bytes.size() < head.consumed + 2)
            return head;
        head.dataSize = get16(bytes, head.consumed);
        head.consumed += 2;
    }
    head.status = ParseStatus::Complete;
    return head;
}

} // namespace clash::proto::mux
