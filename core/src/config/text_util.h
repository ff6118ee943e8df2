#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the profile parser and the rule engine.
namespace clash::config {

std::string_view trim(std::string_view text);
std::string toLower(std::string_view text);
// The same in place (ASCII letters only, as toLower).
void toLowerInPlace(std::string& text);
std::string toUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A decimal number made only of digits (no sign, no blanks) that fits `max`.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max);

// A host name as DNS knows it: dot-separated labels of letters, digits,
// '-' and '_', none empty, with at least one letter somewhere.
bool isDomainName(std::string_view text);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with every byte that does not belong to a well-formed UTF-8 sequence
// replaced by U+FFFD; the 1-based numbers of the lines that held one are
// appended to `damagedLines`.
std::string repairUtf8(std::string_view text, std::vector<uint32_t>& damagedLines);

// A UTF-16 byte order mark: such text is decoded by the YAML reader itself.
bool startsWithUtf16Mark(std::string_view text);

// Text quoted for an error message, shortened so that garbage input cannot
// flood a log line.
std::string quotedText(std::string_view text);

} // namespace clash::config
