/*
 * Turns an address into the text the kernel prints for it and scans a socket table for the line
 * carrying that text. Comparing text spares parsing the local address of each line; only the
 * remote port and the inode are read as numbers.
 */
#include "process/proc_socket_table.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace clash::process {
namespace {

// Up to `count` blank-separated fields of one line.
template <size_t N> size_t splitFields(std::string_view line, std::array<std::string_view, N>& out)
{
    // Returns how many fields were filled, so a caller can tell a short line from a full one;
    // anything after the Nth field is ignored.
    size_t count = 0;
    size_t at = 0;
    while (count < N) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        out[count++] = line.substr(at, end - at);
        at = end;
    }
    return count;
}

void appendWord(std::string& out, const uint8_t* bytes)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word); // the bytes as the kernel's u32 in host order
    // Eight hex digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    out += text;
}

} // namespace

std::string procAddress(const asio::ip::address& address, uint16_t port, bool v6Table)
{
    std::string out;
    if (!v6Table) {
        const auto bytes = address.to_v4().to_bytes();
        appendWord(out, bytes.data());
    } else {
        const auto v6 = address.is_v6()
                            ? address.to_v6()
                            : asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
        const auto bytes = v6.to_bytes();
        for (size_t i = 0; i < bytes.size(); i += 4)
            appendWord(out, bytes.data() + i);
    }
    char text[6];
    std::snprintf(text, sizeof text, ":%04X", port);
    return out + text;
}

std::optional<uint64_t> findSocketInode(std::string_view table, std::string_view local,
                                        std::optional<uint16_t> remotePort)
{
    // `start` stays on the line break before the next line to read. A table without one, such as
    // an empty string, ends the loop at once.
    size_t start = table.find('\n'); // past the heading
    while (start != std::string_view::npos && start < table.size()) {
        const size_t end = table.find('\n', start + 1);
        // On a last line without a line break `end` is npos, and the huge length is cut to the
        // rest of the table by substr.
        const std::string_view line = table.substr(start + 1, end - start - 1);
        start = end;
        std::array<std::string_view, 10> fields;
        // The inode is the tenth field, so a line with fewer, like the empty one after the final
        // line break, cannot match.
        if (splitFields(line, fields) < fields.size() || fields[1] != local)
            continue;
        if (remotePort) {
            const std::string_view remote = fields[2];
            const size_t colon = remote.rfind(':');
            unsigned port = 0;
            // With no colon, colon + 1 wraps to 0, so this substr cannot throw; the test below
            // then rejects the line.
            const auto portText = remote.substr(colon + 1);
            if (colon == std::string_view::npos ||
                std::from_chars(portText.data(), portText.data() + portText.size(), port, 16).ec !=
                    std::errc() ||
                port != *remotePort)
                continue;
        }
        uint64_t inode = 0;
        const std::string_view inodeText = fields[9];
        if (std::from_chars(inodeText.data(), inodeText.data() + inodeText.size(), inode).ec ==
                std::errc() &&
            inode != 0)
            return inode;
    }
    return std::nullopt;
}

} // namespace clash::process
