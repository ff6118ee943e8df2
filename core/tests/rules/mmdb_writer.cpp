/*
 * Builds a MaxMind DB file in memory and writes it out. add turns a network into a path of bits;
 * bytes inserts these paths into a binary tree, whose leaves point at country records, and joins
 * tree, separator, data and metadata in that order. The tree is serialized last of all steps that
 * depend on the entries, because each record's value includes the final node count.
 */
#include "mmdb_writer.h"

#include "config/rule_payload.h"

#include <array>
#include <fstream>
#include <map>
#include <stdexcept>

namespace clash::rules::testing {

namespace {

// Data section encoding: a control byte with the type in its top three bits
// (extended types store type - 7 in a second byte) and the size below.
enum Type : uint8_t { Utf8 = 2, Uint16 = 5, Uint32 = 6, Map = 7, Uint64 = 9, Array = 11 };

// Sizes below 29 fit into the control byte. From 29 to 284 one extra byte holds size - 29, and
// from 285 two bytes hold size - 285, high byte first: 300 gives 30 in the size bits, then 0x00
// 0x0f. Two bytes reach up to 65820. The extra type byte has to come before the size bytes.
void putControl(std::string& out, uint8_t type, size_t size)
{
    const uint8_t sizeBits = size < 29 ? static_cast<uint8_t>(size) : (size < 285 ? 29 : 30);
    if (type <= 7) {
        out.push_back(static_cast<char>((type << 5) | sizeBits));
    } else {
        out.push_back(static_cast<char>(sizeBits));
        out.push_back(static_cast<char>(type - 7));
    }
    if (sizeBits == 29)
        out.push_back(static_cast<char>(size - 29));
    if (sizeBits == 30) {
        const size_t rest = size - 285;
        out.push_back(static_cast<char>(rest >> 8));
        out.push_back(static_cast<char>(rest & 0xff));
    }
}

void putString(std::string& out, std::string_view text)
{
    putControl(out, Utf8, text.size());
    out.append(text);
}

// Big-endian without leading zero bytes: 1700000000 becomes 65 53 F1 00 with size 4, and 0 becomes
// size 0 with no bytes.
void putUnsigned(std::string& out, uint8_t type, uint64_t value)
{
    std::string digits;
    for (; value != 0; value >>= 8)
        digits.insert(digits.begin(), static_cast<char>(value & 0xff));
    putControl(out, type, digits.size());
    out.append(digits);
}

std::string countryRecord(MmdbWriter::Layout layout, std::string_view country)
{
    std::string out;
    // A map's size counts key and value pairs, not bytes.
    putControl(out, Map, 1);
    if (layout == MmdbWriter::Layout::CountryCode) {
        putString(out, "country_code");
    } else {
        putString(out, "country");
        putControl(out, Map, 1);
        putString(out, "iso_code");
    }
    putString(out, country);
    return out;
}

std::string metadata(uint32_t nodeCount)
{
    // Readers find the metadata by searching for this marker. The last hex escape ends at the M,
    // which is not a hex digit.
    std::string out = "\xAB\xCD\xEFMaxMind.com";
    // Must equal the number of pairs written below, or a reader would stop early or run past the
    // end.
    putControl(out, Map, 9);
    putString(out, "node_count");
    putUnsigned(out, Uint32, nodeCount);
    putString(out, "record_size");
    // Has to agree with the four bytes putRecord writes; likewise, IP version 6 goes with the 96
    // zero bits add puts before IPv4 networks.
    putUnsigned(out, Uint16, 32);
    putString(out, "ip_version");
    putUnsigned(out, Uint16, 6);
    putString(out, "database_type");
    putString(out, "Corvel-Test-Country");
    putString(out, "languages");
    putControl(out, Array, 1);
    putString(out, "en");
    putString(out, "binary_format_major_version");
    putUnsigned(out, Uint16, 2);
    putString(out, "binary_format_minor_version");
    putUnsigned(out, Uint16, 0);
    putString(out, "build_epoch");
    putUnsigned(out, Uint64, 1700000000);
    putString(out, "description"); // libmaxminddb refuses files without one
    putControl(out, Map, 1);
    putString(out, "en");
    putString(out, "Corvel test database");
    return out;
}

// The search tree: each record is empty, another node, or data.
struct Record
{
    enum Kind { Empty, Node, Data } kind = Empty;
    // A node index for Node, an offset into the data section for Data, and unused for Empty.
    uint32_t value = 0;
};

struct Tree
{
    // Starts with one node, the root, whose two records are empty.
    std::vector<std::array<Record, 2>> nodes{1};

    // Needs at least one bit. The last record is overwritten with whatever lay below it, so a wide
    // network must be added before the narrower ones inside it.
    void insert(const std::vector<bool>& bits, uint32_t dataOffset)
    {
        uint32_t node = 0;
        for (size_t i = 0; i + 1 < bits.size(); ++i) {
            Record& record = nodes[node][bits[i]];
            if (record.kind != Record::Node) {
                const Record inherited = record; // a wider network keeps the rest of its range
                // The new node's index is the current size. The record is set before push_back,
                // which may move the vector and leave the reference dangling; that is why the next
                // step indexes again.
                record = {Record::Node, static_cast<uint32_t>(nodes.size())};
                nodes.push_back({inherited, inherited});
            }
            node = nodes[node][bits[i]].value;
        }
        nodes[node][bits.back()] = {Record::Data, dataOffset};
    }
};

// Below nodeCount a value is a node, equal to it means not found, and above it lies data. The 16
// skips the separator: with 100 nodes, offset 5 is stored as 121.
void putRecord(std::string& out, const Record& record, uint32_t nodeCount)
{
    uint32_t value = nodeCount; // empty
    if (record.kind == Record::Node)
        value = record.value;
    if (record.kind == Record::Data)
        value = nodeCount + 16 + record.value;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

} // namespace

void MmdbWriter::add(std::string_view network, std::string_view country)
{
    const auto prefix = config::parseIpPrefix(network);
    // Length 0 would leave an IPv6 entry without bits, and Tree::insert needs a last one.
    if (!prefix || prefix->length == 0)
        throw std::invalid_argument("not a network: " + std::string(network));
    Entry entry;
    if (!prefix->v6)
        entry.bits.assign(96, false);
    for (unsigned i = 0; i < prefix->length; ++i)
        entry.bits.push_back((prefix->bytes[i / 8] >> (7 - i % 8)) & 1);
    entry.country = country;
    m_entries.push_back(std::move(entry));
}

std::string MmdbWriter::bytes() const
{
    std::string data;
    std::map<std::string, uint32_t> offsets;
    Tree tree;
    for (const Entry& entry : m_entries) {
        // Networks of the same country share one record. Its offset is the data size before the
        // record is appended.
        auto [it, inserted] =
            offsets.try_emplace(entry.country, static_cast<uint32_t>(data.size()));
        if (inserted)
            data += countryRecord(m_layout, entry.country);
        tree.insert(entry.bits, it->second);
    }
    const auto nodeCount = static_cast<uint32_t>(tree.nodes.size());
    std::string out;
    for (const auto& node : tree.nodes) {
        putRecord(out, node[0], nodeCount);
        putRecord(out, node[1], nodeCount);
    }
    // The separator between tree and data, which putRecord counts in.
    out.append(16, '\0');
    out += data;
    out += metadata(nodeCount);
    return out;
}

void MmdbWriter::writeTo(const std::filesystem::path& path) const
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string content = bytes();
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace clash::rules::testing
