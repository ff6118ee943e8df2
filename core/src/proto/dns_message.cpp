/*
 * Reads and writes DNS messages in wire form. Parsing walks a message with one offset that each
 * reader moves past what it consumed, and checks bounds before reading. Names come out as
 * lower-case dotted text, and compressed names inside known record types are expanded, so a parsed
 * record no longer depends on the message it came from. Building goes the other way from those
 * records, and failures are reported as an empty optional, an empty vector or an error response.
 */
#include "proto/dns_message.h"

#include <algorithm>
#include <cctype>

namespace clash::proto::dns {
namespace {

constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
// Bounds the alias chain answering() follows, so CNAMEs that point in a circle come to an end.
constexpr int kMostCnameHops = 16;

// Big-endian, with no bounds check: the caller must have made sure that at + 1 lies inside the
// message.
uint16_t read16(std::span<const uint8_t> m, size_t at)
{
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

uint32_t read32(std::span<const uint8_t> m, size_t at)
{
    return (static_cast<uint32_t>(read16(m, at)) << 16) | read16(m, at + 2);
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
// message. Pointer loops are cut off by a hop limit. A label holding a dot
// is refused: the text form could not tell it from two labels.
std::optional<std::string> readName(std::span<const uint8_t> m, size_t& at)
{
    std::string name;
    size_t cursor = at;
    bool jumped = false;
    // Counts labels and pointers alike, so a pointer to itself ends after 128 steps.
    for (int hops = 0; hops < 128; ++hops) {
        if (cursor >= m.size())
            return std::nullopt;
        const uint8_t length = m[cursor];
        if (length == 0) {
            // After a jump the cursor is somewhere else in the message; `at` was already set
            // behind the first pointer and must stay there.
            if (!jumped)
                at = cursor + 1;
            return name;
        }
        // Two set top bits mark a pointer, whose other 14 bits are an offset from the start of the
        // message: c0 0c leads to offset 12, just after the header.
        if ((length & 0xc0) == 0xc0) {
            if (cursor + 1 >= m.size())
                return std::nullopt;
            if (!jumped)
                at = cursor + 2;
            jumped = true;
            cursor = static_cast<size_t>(read16(m, cursor) & 0x3fff);
            continue;
        }
        // The top bits 01 and 10 are not plain labels and are refused, which leaves lengths of 1
        // to 63 here.
        if ((length & 0xc0) != 0 || cursor + 1 + length > m.size() || name.size() + length > 253)
            return std::nullopt;
        if (!name.empty())
            name += '.';
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = m[cursor + 1 + i];
            if (c == '.')
                return std::nullopt;
            // Lower case here is what lets names be compared with == everywhere else.
            name += static_cast<char>(std::tolower(c));
        }
        cursor += 1 + length;
    }
    return std::nullopt;
}

// Writes "a.bc" as 01 61 02 62 63 00, without compression; the empty name becomes the single zero
// byte of the root. On false `out` may already hold some labels, so the caller must drop it.
bool putName(std::vector<uint8_t>& out, const std::string& name)
{
    if (name.size() > 253)
        return false;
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
        // Needs its own test, because the loop would end here without ever seeing the empty label.
        if (start == name.size()) // "a." : a trailing empty label
            return false;
    }
    out.push_back(0);
    return true;
}

void putHeader(std::vector<uint8_t>& out, uint16_t id, uint16_t flags, uint16_t questions,
               uint16_t answers)
{
    put16(out, id);
    put16(out, flags);
    put16(out, questions);
    put16(out, answers);
    put16(out, 0);
    put16(out, 0);
}

// Also copies id and flags from the message header, so `m` must be the whole message with at least
// its 12 header bytes, not a slice.
std::optional<Question> readQuestion(std::span<const uint8_t> m, size_t& at)
{
    auto name = readName(m, at);
    if (!name || at + 4 > m.size())
        return std::nullopt;
    Question q;
    q.id = read16(m, 0);
    q.flags = read16(m, 2);
    q.name = std::move(*name);
    q.type = read16(m, at);
    q.qclass = read16(m, at + 2);
    at += 4;
    return q;
}

struct RawRecord
{
    std::string name;
    uint16_t type = 0;
    uint16_t rclass = 0;
    uint32_t ttl = 0;
    // Kept as an offset rather than a copy, since compressed names in the data can only be
    // resolved within the message.
    size_t data = 0; // offset of the data in the message
    uint16_t length = 0;
};

std::optional<RawRecord> readRecord(std::span<const uint8_t> m, size_t& at)
{
    auto name = readName(m, at);
    // The fixed part after the name takes 10 bytes: type 2, class 2, TTL 4, data length 2.
    if (!name || at + 10 > m.size())
        return std::nullopt;
    RawRecord r{std::move(*name),  read16(m, at), read16(m, at + 2),
                read32(m, at + 4), at + 10,       read16(m, at + 8)};
    at += 10;
    // Once this holds, users of the record may read its data range without checking again.
    if (at + r.length > m.size())
        return std::nullopt;
    at += r.length;
    return r;
}

// The record's data with the names of well-known types written out in full
// (RFC 3597 4: only these may be compressed).
std::optional<std::vector<uint8_t>> dataOf(std::span<const uint8_t> m, const RawRecord& r)
{
    const auto begin = m.begin() + static_cast<long>(r.data);
    size_t prefix = 0;
    // The name in an MX record follows a 2-byte preference, which is copied as it is.
    if (r.type == kTypeMx)
        prefix = 2;
    else if (r.type != kTypeCname && r.type != kTypeNs && r.type != kTypePtr)
        return std::vector<uint8_t>(begin, begin + r.length);
    // Even the root name needs one byte after the prefix.
    if (r.length < prefix + 1)
        return std::nullopt;
    std::vector<uint8_t> out(begin, begin + static_cast<long>(prefix));
    size_t at = r.data + prefix;
    // The view ends with this record but starts with the message: pointers may lead back to
    // earlier names, while a name cannot run on into the next record.
    const auto name = readName(m.first(r.data + r.length), at);
    if (!name || !putName(out, *name))
        return std::nullopt;
    return out;
}

// Reads the data as a message of its own, which works because dataOf wrote the name out in full; a
// pointer in it would be taken relative to the data.
std::optional<std::string> cnameTarget(const Record& record)
{
    size_t at = 0;
    return readName(record.data, at);
}

} // namespace

// Accepts standard queries with exactly one question; responses, other opcodes and messages
// shorter than the header give nothing.
std::optional<Question> parseQuery(std::span<const uint8_t> m)
{
    if (m.size() < 12)
        return std::nullopt;
    const uint16_t flags = read16(m, 2);
    const int opcode = (flags >> 11) & 0xf;
    if ((flags & kFlagResponse) || opcode != 0 || read16(m, 4) != 1)
        return std::nullopt;
    size_t at = 12;
    auto q = readQuestion(m, at);
    if (!q)
        return std::nullopt;
    // An OPT record among the additional ones carries the asker's UDP size.
    const int others = read16(m, 6) + read16(m, 8) + read16(m, 10);
    // The three counts come from the sender and may be far too high; the loop stops at the first
    // record that does not fit the message.
    for (int i = 0; i < others; ++i) {
        const auto record = readRecord(m, at);
        if (!record)
            break; // the question stands; the asker just gets the classic size
        // OPT reuses the class field for the UDP size. The clamp keeps a tiny or huge claim within
        // the supported range.
        if (record->type == kTypeOpt && record->name.empty())
            q->udpSize = std::clamp<size_t>(record->rclass, kUdpSizeClassic, kUdpSizeMost);
    }
    return q;
}

// One malformed question or answer discards the whole response. Authority and additional records
// are not read.
std::optional<Response> parseResponse(std::span<const uint8_t> m)
{
    if (m.size() < 12 || !(read16(m, 2) & kFlagResponse))
        return std::nullopt;
    Response response;
    response.id = read16(m, 0);
    response.flags = read16(m, 2);
    const uint16_t questions = read16(m, 4);
    const uint16_t answers = read16(m, 6);
    size_t at = 12;
    for (uint16_t i = 0; i < questions; ++i) {
        auto q = readQuestion(m, at);
        if (!q)
            return std::nullopt;
        // Later questions are still parsed, since the answers start only behind them.
        if (i == 0)
            response.question = std::move(q);
    }
    for (uint16_t i = 0; i < answers; ++i) {
        auto raw = readRecord(m, at);
        if (!raw)
            return std::nullopt;
        auto data = dataOf(m, *raw);
        if (!data)
            return std::nullopt;
        response.answers.push_back(
            {std::move(raw->name), raw->type, raw->rclass, raw->ttl, std::move(*data)});
    }
    return response;
}

std::optional<Answer> parseAnswer(std::span<const uint8_t> m)
{
    auto response = parseResponse(m);
    if (!response)
        return std::nullopt;
    return Answer{response->id, response->rcode(), response->truncated(),
                  addressesOf(response->answers)};
}

bool sameQuestion(const Question& a, const Question& b)
{
    // Names are lower case once read.
    return a.name == b.name && a.type == b.type && a.qclass == b.qclass;
}

std::vector<Record> answering(const Question& question, const std::vector<Record>& answers)
{
    std::vector<Record> kept;
    std::string owner = question.name;
    for (int hop = 0; hop < kMostCnameHops; ++hop) {
        std::optional<std::string> next;
        // Each hop scans the whole list again, so the chain is found even when its records arrive
        // out of order.
        for (const auto& record : answers) {
            if (record.name != owner || record.rclass != question.qclass)
                continue;
            if (record.type == question.type || question.type == kTypeAny) {
                kept.push_back(record);
            } else if (record.type == kTypeCname && !next) {
                next = cnameTarget(record);
                if (next)
                    kept.push_back(record);
            }
        }
        // An alias to itself would only collect the same records again.
        if (!next || *next == owner)
            break;
        owner = std::move(*next);
    }
    return kept;
}

// The length is checked along with the type, so users can tell the family from the data size: 4
// bytes or 16.
std::vector<AddressRecord> addressesOf(const std::vector<Record>& records)
{
    std::vector<AddressRecord> addresses;
    for (const auto& r : records)
        if ((r.type == kTypeA && r.data.size() == 4) ||
            (r.type == kTypeAaaa && r.data.size() == 16))
            addresses.push_back({r.data, r.ttl});
    return addresses;
}

// Returns an empty vector when the name cannot be encoded, so the caller must check before
// sending.
std::vector<uint8_t> buildQuery(uint16_t id, const std::string& name, uint16_t type,
                                uint16_t udpSize)
{
    std::vector<uint8_t> out;
    putHeader(out, id, kFlagRecursionDesired, 1, 0);
    if (!putName(out, name))
        return {};
    put16(out, type);
    put16(out, kClassIn);
    // The OPT record is added only for sizes above the classic one.
    if (udpSize > kUdpSizeClassic) {
        // putHeader wrote this count as zero; its low byte is the last of the 12 header bytes.
        out[11] = 1;      // ARCOUNT
        out.push_back(0); // the root name
        put16(out, kTypeOpt);
        put16(out, udpSize);
        // OPT uses the TTL field for the extended code, version and flags, all zero here; the zero
        // after it is the data length.
        put32(out, 0);
        put16(out, 0);
    }
    return out;
}

// Repeats the question and adds the records only for NoError; with any other code they are left
// out and counted as 0.
std::vector<uint8_t> buildResponse(const Question& q, const std::vector<Record>& records,
                                   Rcode rcode, uint16_t flags)
{
    std::vector<uint8_t> out;
    // Encoded apart from `out`, because an unusable question name leads to a format error that has
    // no question at all.
    std::vector<uint8_t> name;
    if (!putName(name, q.name))
        return buildFormatError(std::vector<uint8_t>{uint8_t(q.id >> 8), uint8_t(q.id)});
    const bool ok = rcode == Rcode::NoError;
    // QR, the query's RD, the upstream's AA, RA and AD, and the code.
    const uint16_t kept = flags & 0x04a0;
    putHeader(out, q.id,
              static_cast<uint16_t>(kFlagResponse | kept | (q.flags & kFlagRecursionDesired) |
                                    static_cast<uint8_t>(rcode)),
              1, static_cast<uint16_t>(ok ? std::min<size_t>(records.size(), 0xffff) : 0));
    out.insert(out.end(), name.begin(), name.end());
    put16(out, q.type);
    put16(out, q.qclass);
    if (!ok)
        return out;
    for (const auto& record : records) {
        // c00c points to offset 12, where the question's name starts, and takes 2 bytes instead of
        // the full name. The match is exact, so a name in other case is written out in full.
        if (record.name == q.name)
            put16(out, 0xc00c); // the question's name
        else if (!putName(out, record.name))
            return buildResponse(q, {}, Rcode::ServFail, flags);
        put16(out, record.type);
        put16(out, record.rclass);
        put32(out, record.ttl);
        put16(out, static_cast<uint16_t>(record.data.size()));
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
    return out;
}

// An address of 16 bytes becomes AAAA and any other length A, so callers must pass only 4 or 16
// bytes.
std::vector<uint8_t> buildAnswer(const Question& q,
                                 const std::vector<std::vector<uint8_t>>& addresses, uint32_t ttl,
                                 Rcode rcode)
{
    std::vector<Record> records;
    for (const auto& address : addresses)
        records.push_back(
            {q.name, address.size() == 16 ? kTypeAaaa : kTypeA, q.qclass, ttl, address});
    return buildResponse(q, records, rcode);
}

// A bare 12-byte header without a question, as the query's could not be read. A query too short to
// hold an id is answered with id 0.
std::vector<uint8_t> buildFormatError(std::span<const uint8_t> query)
{
    std::vector<uint8_t> out;
    const uint16_t id = query.size() >= 2 ? read16(query, 0) : 0;
    putHeader(out, id, static_cast<uint16_t>(kFlagResponse | static_cast<uint8_t>(Rcode::FormErr)),
              0, 0);
    return out;
}

// A message that is too long shrinks to its header and first question, with the truncated flag set
// so that the client asks again over TCP. One that fits, or is shorter than a header, is copied
// unchanged.
std::vector<uint8_t> fitTo(std::span<const uint8_t> message, size_t limit)
{
    if (message.size() <= limit || message.size() < 12)
        return {message.begin(), message.end()};
    size_t at = 12;
    // On success `at` stands just behind the first question, which marks the end of the bytes
    // copied below.
    const bool question = read16(message, 4) >= 1 && readQuestion(message, at).has_value();
    std::vector<uint8_t> out;
    putHeader(out, read16(message, 0), read16(message, 2) | kFlagTruncated, question ? 1 : 0, 0);
    if (question)
        out.insert(out.end(), message.begin() + 12, message.begin() + static_cast<long>(at));
    return out;
}

// Changes only the two id bytes of a copy; a message shorter than that comes back as it was.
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
