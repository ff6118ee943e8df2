/*
 * Byte-level text helpers that know letters only as ASCII, so results do not depend on the locale.
 * lowerChar and upperChar carry the case work for the conversions and comparisons. sequenceLength
 * is the single judge of UTF-8 behind both isValidUtf8 and repairUtf8, so the two agree on which
 * bytes are damaged. trim returns a view into the caller's text, which must outlive the result.
 */
#include "config/text_util.h"

#include <algorithm>
#include <charconv>

namespace clash::config {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of the well-formed UTF-8 sequence at the start of text, 0 when
// there is none.
size_t sequenceLength(std::string_view text)
{
    // The text must not be empty, as byte(0) is read unchecked. The cast matters where char is
    // signed: bytes from 0x80 up would otherwise compare as negative numbers.
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // These bounds apply to the second byte only; later bytes have the plain range 0x80 to 0xBF.
    // For ED A0 80, which would encode the surrogate U+D800, high is 0x9F and the A0 is refused.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first so that a sequence cut off at the end of the text is not read past
    // its end.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

bool isDomainName(std::string_view text)
{
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos)
        return false;
    bool letter = false;
    for (char c : text) {
        const char lower = lowerChar(c);
        letter = letter || (lower >= 'a' && lower <= 'z');
        if (!((lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    }
    return letter;
}

bool isValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        // Plain ASCII, the bulk of any profile, in one quick pass.
        const auto ascii = std::find_if(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        text.remove_prefix(static_cast<size_t>(ascii - text.begin()));
        if (text.empty())
            return true;
        const size_t length = sequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string repairUtf8(std::string_view text, std::vector<uint32_t>& damagedLines)
{
    std::string out;
    out.reserve(text.size());
    uint32_t line = 1;
    while (!text.empty()) {
        const size_t length = sequenceLength(text);
        if (length == 0) {
            // Only one byte is dropped per replacement, so a good character right after a broken
            // lead survives: E2 82 41 becomes two U+FFFD followed by "A".
            out.append("\xEF\xBF\xBD");
            // Given an empty list at the start, the numbers come out ascending and without
            // repeats, which the binary search in Document::onDamagedLine depends on.
            if (damagedLines.empty() || damagedLines.back() != line)
                damagedLines.push_back(line);
            text.remove_prefix(1);
            continue;
        }
        if (text.front() == '\n')
            ++line;
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

bool startsWithUtf16Mark(std::string_view text)
{
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string toLower(std::string_view text)
{
    std::string out(text);
    toLowerInPlace(out);
    return out;
}

void toLowerInPlace(std::string& text)
{
    std::transform(text.begin(), text.end(), text.begin(), lowerChar);
}

std::string toUpper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upperChar);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerChar(x) == lowerChar(y);
           });
}

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    // A number too large for 64 bits is reported through ec, so it is refused and never wraps.
    // Leading zeros are accepted: "007" gives 7.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::string quotedText(std::string_view text)
{
    constexpr size_t kMaxShown = 80;
    std::string out = "\"";
    // With 81 bytes whose last two form one character, text[80] is a continuation byte, so the
    // loop steps back to 79 and the character is dropped whole.
    size_t shown = std::min(text.size(), kMaxShown);
    // Cut at a character boundary: a shortened name stays UTF-8.
    while (shown < text.size() && shown > 0 &&
           (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
        --shown;
    out.append(text.substr(0, shown));
    if (shown < text.size())
        out.append("...");
    out.append("\"");
    return out;
}

} // namespace clash::config
