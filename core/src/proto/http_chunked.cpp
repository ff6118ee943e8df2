/*
 * Decodes a chunked HTTP body out of a growing buffer. A feed call repeats step until the body
 * ends, an error shows or the bytes run out, then cuts the consumed prefix off the input, so the
 * caller adds new bytes behind the rest and calls again. State and the count of data bytes still
 * due persist between calls, so a chunk may arrive in pieces.
 */
#include "proto/http_chunked.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace clash::proto {
namespace {

// A size or trailer line longer than this is not an honest one.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxSizeDigits = 15; // keeps the size far from overflow

// "1a", "1a;ext", "1a ; ext" -> 26; nullopt for anything else.
std::optional<uint64_t> chunkSize(std::string_view line)
{
    uint64_t size = 0;
    const char* end = line.data() + line.size();
    const auto [stop, ec] = std::from_chars(line.data(), end, size, 16);
    const size_t digits = static_cast<size_t>(stop - line.data());
    // Leading zeros count as digits too. "0x5" stops after its 0 and then fails below, because the
    // rest begins with x.
    if (ec != std::errc() || digits > kMaxSizeDigits)
        return std::nullopt;
    const std::string_view rest = line.substr(digits);
    const size_t extension = rest.find_first_not_of(" \t");
    if (extension != std::string_view::npos && rest[extension] != ';')
        return std::nullopt;
    return size;
}

} // namespace

// Once m_invalid is set it stays set, so later calls return Invalid as well. After Done no step
// runs and bytes following the body stay in input.
ParseStatus ChunkedDecoder::feed(std::string& input, std::string& out)
{
    size_t at = 0;
    while (m_state != State::Done && !m_invalid && step(input, at, out)) {
    }
    input.erase(0, at);
    if (m_invalid)
        return ParseStatus::Invalid;
    return m_state == State::Done ? ParseStatus::Complete : ParseStatus::Incomplete;
}

bool ChunkedDecoder::step(const std::string& input, size_t& at, std::string& out)
{
    const std::string_view view(input);
    switch (m_state) {
    case State::Size:
    case State::Trailer: {
        const size_t end = view.find("\r\n", at);
        if (end == std::string_view::npos) {
            m_invalid = view.size() - at > kMaxLine;
            return false;
        }
        const std::string_view line = view.substr(at, end - at);
        at = end + 2;
        if (m_state == State::Trailer) {
            if (line.empty())
                m_state = State::Done;
            return true;
        }
        const auto size = chunkSize(line);
        m_invalid = !size;
        m_remaining = size.value_or(0);
        m_state = m_remaining == 0 ? State::Trailer : State::Data;
        return !m_invalid;
    }
    case State::Data: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, view.size() - at));
        out.append(view.substr(at, n));
        at += n;
        m_remaining -= n;
        // With 10 bytes due and 4 present, 4 go out and 6 stay due for the next call.
        if (m_remaining > 0)
            return false;
        m_state = State::DataEnd;
        return true;
    }
    case State::DataEnd:
        // Waits for both bytes, since the CRLF itself may be split between two reads.
        if (view.size() - at < 2)
            return false;
        m_invalid = view.substr(at, 2) != "\r\n";
        at += 2;
        m_state = State::Size;
        return !m_invalid;
    case State::Done:
        return false;
    }
    return false;
}

} // namespace clash::proto
