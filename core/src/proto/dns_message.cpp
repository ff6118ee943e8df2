#include "proto/dns_message.h"

#include <algorithm>
#include <cctype>

namespace clash::proto::dns {
namespace {

uint16_t read16(std::span<const uint8_t> m, size_t at)
{
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

// Reads a possibly compressed name at `at`; `at` moves past it in the
// message. Pointer loops are cut off by a hop limit.
std::optional<std::string> readName(std::span<const uint8_t> m, size_t& at)
{
    std::string name;
    size_t cursor = at;
    bool jumped = false;
    for (int hops = 0; hops < 64; ++hops) {
        if (cursor >= m.size())
            return std::nullopt;
        const uint8_t length = m[cursor];
        if (length == 0) {
            if (!jumped)
                at = cursor + 1;
            return name;
        }
        if ((length & 0xc0) == 0xc0) {
            if (cursor + 1 >= m.size())
                return std::nullopt;
            if (!jumped)
                at = cursor + 2;
            jumped = true;
            cursor = static_cast<size_t>(read16(m, cursor) & 0x3fff);
            continue;
        }
        if ((length & 0xc0) != 0 || cursor + 1 + length > m.size() || name.size() + length > 253)
            return std::nullopt;
        if (!name.empty())
            name += '.';
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char>(std::tolower(m[cursor + 1 + i]));
        cursor += 1 + length;
    }
    return std::nullopt;
}

bool putName(std::vector<uint8_t>& out, const std::string& name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        const size_t length = dot - start;
        if (length == 0 || length > 63)
            return false;
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), name.begin() + static_cast<long>(start),
                   name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return true;
}

} // namespace

std::optional<Question> parseQuery(std::span<const uint8_t> m)
{
    if (m.size() < 12)
        return std::nullopt;
    Question q;
    q.id = read16(m, 0);
    q.flags = read16(m, 2);
    const bool response = q.flags & 0x8000;
    const int opcode = (q.flags >> 11) & 0xf;
    if (response || opcode != 0 || read16(m, 4) != 1)
        return std::nullopt;
    size_t at = 12;
    auto name = readName(m, at);
    if (!name || at + 4 > m.size())
        return std::nullopt;
    q.name = std::move(*name);
    q.type = read16(m, at);
    q.qclass = read16(m, at + 2);
    return q;
}

std::optional<Answer> parseAnswer(std::span<const uint8_t> m)
{
    if (m.size() < 12 || !(read16(m, 2) & 0x8000))
        return std::nullopt;
    Answer answer;
    answer.id = read16(m, 0);
    answer.truncated = read16(m, 2) & 0x0200;
    answer.rcode = static_cast<Rcode>(read16(m, 2) & 0xf);
    const uint16_t questions = read16(m, 4);
    const uint16_t answers = read16(m, 6);
    size_t at = 12;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!readName(m, at) || at + 4 > m.size())
            return std::nullopt;
        at += 4;
    }
    for (uint16_t i = 0; i < answers; ++i) {
        if (!readName(m, at) || at + 10 > m.size())
            return std::nullopt;
        const uint16_t type = read16(m, at);
        const uint32_t ttl = (static_cast<uint32_t>(read16(m, at + 4)) << 16) | read16(m, at + 6);
        const uint16_t length = read16(m, at + 8);
        at += 10;
        if (at + length > m.size())
            return std::nullopt;
        if ((type == kTypeA && length == 4) || (type == kTypeAaaa && length == 16))
            answer.addresses.push_back(
                {std::vector<uint8_t>(m.begin() + static_cast<long>(at),
                                      m.begin() + static_cast<long>(at + length)),
                 ttl});
        at += length;
    }
    return answer;
}

std::vector<uint8_t> buildQuery(uint16_t id, const std::string& name, uint16_t type)
{
    std::vector<uint8_t> out;
    put16(out, id);
    put16(out, 0x0100); // RD
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    if (!putName(out, name))
        return {};
    put16(out, type);
    put16(out, kClassIn);
    return out;
}

std::vector<uint8_t> buildAnswer(const Question& q,
                                 const std::vector<std::vector<uint8_t>>& addresses, uint32_t ttl,
                                 Rcode rcode)
{
    std::vector<uint8_t> out;
    put16(out, q.id);
    // QR, the query's opcode and RD, RA, and the code.
    put16(out, static_cast<uint16_t>(0x8080 | (q.flags & 0x0100) | static_cast<uint8_t>(rcode)));
    put16(out, 1);
    put16(out, static_cast<uint16_t>(rcode == Rcode::NoError ? addresses.size() : 0));
    put16(out, 0);
    put16(out, 0);
    putName(out, q.name);
    put16(out, q.type);
    put16(out, q.qclass);
    if (rcode != Rcode::NoError)
        return out;
    for (const auto& address : addresses) {
        put16(out, 0xc00c); // the question's name
        put16(out, address.size() == 16 ? kTypeAaaa : kTypeA);
        put16(out, kClassIn);
        put32(out, ttl);
        put16(out, static_cast<uint16_t>(address.size()));
        out.insert(out.end(), address.begin(), address.end());
    }
    return out;
}

std::vector<uint8_t> withId(std::span<const uint8_t> message, uint16_t id)
{
    std::vector<uint8_t> out(message.begin(), message.end());
    if (out.size() >= 2) {
        out[0] = static_cast<uint8_t>(id >> 8);
        out[1] = static_cast<uint8_t>(id);
    }
    return out;
}

} // namespace clash::proto::dns
