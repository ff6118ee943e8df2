#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// DNS messages (RFC 1035 4.1), as far as a forwarding resolver needs them.
//
// Header, 12 bytes: ID(16) | QR(1) OPCODE(4) AA TC RD | RA Z(3) RCODE(4) |
//   QDCOUNT(16) ANCOUNT(16) NSCOUNT(16) ARCOUNT(16)
// Question: QNAME (labels, length-prefixed, ending with 0) QTYPE(16) QCLASS(16)
// Resource record: NAME TYPE(16) CLASS(16) TTL(32) RDLENGTH(16) RDATA
// Names in answers may be compressed: a byte 11xxxxxx starts a 14-bit offset.
namespace clash::proto::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeNs = 2;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeMx = 15;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kTypeOpt = 41;
inline constexpr uint16_t kTypeAny = 255;
inline constexpr uint16_t kClassIn = 1;
// Answers over UDP to a query without EDNS (RFC 1035 4.2.1), and the most
// an EDNS query may ask for here.
inline constexpr size_t kUdpSizeClassic = 512;
inline constexpr size_t kUdpSizeMost = 4096;

enum class Rcode : uint8_t { NoError = 0, FormErr = 1, ServFail = 2, NxDomain = 3, Refused = 5 };

struct Question
{
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name; // lower case, no trailing dot
    uint16_t type = 0;
    uint16_t qclass = kClassIn;
    size_t udpSize = kUdpSizeClassic; // what the asker takes over UDP (EDNS, RFC 6891 6.2.5)
};

// One address from an answer, with its time to live.
struct AddressRecord
{
    std::vector<uint8_t> address; // 4 or 16 bytes
    uint32_t ttl = 0;
};

struct Answer
{
    uint16_t id = 0;
    Rcode rcode = Rcode::NoError;
    bool truncated = false;
    std::vector<AddressRecord> addresses; // A and AAAA records, in order
};

// A resource record of the answer section. Names inside the data of CNAME,
// NS, PTR and MX are written out in full, so the record can be placed in
// another message.
struct Record
{
    std::string name; // lower case, no trailing dot
    uint16_t type = 0;
    uint16_t rclass = kClassIn;
    uint32_t ttl = 0;
    std::vector<uint8_t> data;
};

struct Response
{
    uint16_t id = 0;
    uint16_t flags = 0;
    std::optional<Question> question;
    std::vector<Record> answers;

    Rcode rcode() const { return static_cast<Rcode>(flags & 0xf); }
    bool truncated() const { return flags & 0x0200; }
};

// The first question of a query; nullopt when the message is malformed or
// is not a standard query with one question. A label holding a dot is
// malformed here: the name could not be written back as it was asked.
std::optional<Question> parseQuery(std::span<const uint8_t> message);

// A response's code and its address records; nullopt when malformed.
std::optional<Answer> parseAnswer(std::span<const uint8_t> message);

// A response's header, question and answer section; nullopt when malformed.
std::optional<Response> parseResponse(std::span<const uint8_t> message);

// Whether two questions ask the same (names compared without case).
bool sameQuestion(const Question& a, const Question& b);

// The records of answers that answer question: those of its name, type and
// class, following CNAME records from the name within the answers.
std::vector<Record> answering(const Question& question, const std::vector<Record>& answers);

// The addresses among records.
std::vector<AddressRecord> addressesOf(const std::vector<Record>& records);

// A recursive query for name; empty when name cannot be written. A
// udpSize above the classic 512 adds an EDNS OPT record offering it.
std::vector<uint8_t> buildQuery(uint16_t id, const std::string& name, uint16_t type,
                                uint16_t udpSize = 0);

// A response to question with the given addresses (all of the question's
// type), or an empty one with rcode.
std::vector<uint8_t> buildAnswer(const Question& question,
                                 const std::vector<std::vector<uint8_t>>& addresses, uint32_t ttl,
                                 Rcode rcode = Rcode::NoError);

// A response to question carrying records; flags gives AA, RA and AD of an
// upstream answer (QR, the question's RD and rcode are set here).
std::vector<uint8_t> buildResponse(const Question& question, const std::vector<Record>& records,
                                   Rcode rcode, uint16_t flags = 0x0080);

// FORMERR to a message that could not be read: its ID, no question.
std::vector<uint8_t> buildFormatError(std::span<const uint8_t> query);

// message when it fits in limit bytes; else its header with TC set and its
// question only (RFC 2181 9), so the asker retries over TCP.
std::vector<uint8_t> fitTo(std::span<const uint8_t> message, size_t limit);

// The same message with another ID (answers relayed from upstream).
std::vector<uint8_t> withId(std::span<const uint8_t> message, uint16_t id);

} // namespace clash::proto::dns
