#pragma once

#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The loose conversions read a value through its ordinary text form, the
// way the panel's and the core's values were always printed: integers in
// decimal, reals in their shortest round-trip form with ".0" when integral,
// lists as "[a, b]" and objects as "{k: v}" with strings unquoted.
namespace json_text {

std::string textForm(const nlohmann::ordered_json& value);

// Shortest text that reads back as the same double: 7890.9, 1.0, 1e+21,
// 1e-7, NaN, Infinity.
std::string formatDouble(double value);

// An optional sign, then decimal digits or hexadecimal digits after "0x";
// surrounding white space is ignored. Hexadecimal takes all 64 bits.
std::optional<qint64> parseInteger(std::string_view text);

// An optional sign, then decimal digits with an optional fraction and
// exponent, or "Infinity" / "NaN"; surrounding white space is ignored.
std::optional<double> parseDouble(std::string_view text);

} // namespace json_text
