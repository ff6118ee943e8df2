#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the profile parser and the rule engine.
namespace clash::config {

std::string_view trim(std::string_view text);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A decimal number made only of digits (no sign, no blanks) that fits `max`.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max);

// Text quoted for an error message, shortened so that garbage input cannot
// flood a log line.
std::string quoted(std::string_view text);

} // namespace clash::config
