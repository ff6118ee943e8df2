/*
 * Converts between bytes and base64 text in groups, three bytes to four characters, each group
 * passing through a 24-bit integer. Decoding is strict: the length must be a multiple of four, and
 * line breaks or other foreign characters are refused.
 */
#include "proto/base64.h"

#include <algorithm>
#include <cstdint>

namespace clash::proto {
namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so padding in a wrong place fails like a foreign character.
int decodeChar(char c)
{
    const size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t chunk = 0;
        for (size_t j = 0; j < 3; ++j)
            chunk = chunk << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
        // n bytes fill n + 1 characters and the rest is '='. "M" is 0x4D, the chunk 0x4D0000, its
        // first two sextets 19 and 16: "TQ==".
        for (size_t j = 0; j < 4; ++j)
            out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t chunk = 0;
        int pad = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            const bool last = i + 4 == text.size();
            // Padding counts only in the last two places of the last group.
            if (c == '=' && last && j >= 2) {
                ++pad;
                chunk <<= 6;
                continue;
            }
            const int v = decodeChar(c);
            // Once a '=' was seen, no data character may follow: "TQ=a" is refused.
            if (v < 0 || pad > 0)
                return std::nullopt;
            chunk = chunk << 6 | static_cast<uint32_t>(v);
        }
        // Each '=' takes one byte off the group: "TQ==" has two and yields the single byte 0x4D.
        for (int j = 0; j < 3 - pad; ++j)
            out += static_cast<char>((chunk >> (16 - 8 * j)) & 0xff);
    }
    return out;
}

} // namespace clash::proto
