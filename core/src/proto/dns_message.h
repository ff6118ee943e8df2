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
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kClassIn = 1;

enum class Rcode : uint8_t { NoError = 0, FormErr = 1, ServFail = 2, NxDomain = 3, Refused = 5 };

struct Question
{
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name; // lower case, no trailing dot
    uint16_t type = 0;
    uint16_t qclass = kClassIn;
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

// The first question of a query; nullopt when the message is malformed or
// is not a standard query with one question.
std::optional<Question> parseQuery(std::span<const uint8_t> message);

// A response's code and its address records; nullopt when malformed.
std::optional<Answer> parseAnswer(std::span<const uint8_t> message);

// A recursive query for name.
std::vector<uint8_t> buildQuery(uint16_t id, const std::string& name, uint16_t type);

// A response to question with the given addresses (all of the question's
// type), or an empty one with rcode.
std::vector<uint8_t> buildAnswer(const Question& question,
                                 const std::vector<std::vector<uint8_t>>& addresses, uint32_t ttl,
                                 Rcode rcode = Rcode::NoError);

// The same message with another ID (answers relayed from upstream).
std::vector<uint8_t> withId(std::span<const uint8_t> message, uint16_t id);

} // namespace clash::proto::dns
