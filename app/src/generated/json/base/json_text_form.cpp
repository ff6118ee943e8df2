/*
 * Turns JSON values into text, and text into numbers, for the loose conversions. textForm and join
 * call each other to walk nested lists and objects, and formatDouble handles the reals. The two
 * parsers go the other way and return empty unless the whole trimmed text is a number. Reals pass
 * through std::to_chars and std::from_chars, which ignore the locale; the code around them deals
 * with signs, notation and range.
 */
#include "generated/json/base/json_text_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

using nlohmann::ordered_json;

namespace json_text {

namespace {

// The result is a view into the caller's text, and is empty when there is nothing but white space.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Positional notation for digits d1..dk times 10^(point - k): the decimal
// point falls after `point` digits.
std::string positional(const std::string& digits, int point)
{
    // The three cases by example: "1" with point 3 gives "100.0", "78909" with point 4 gives
    // "7890.9", and "15" with point -2 gives "0.0015".
    const int count = int(digits.size());
    if (point >= count)
        return digits + std::string(size_t(point - count), '0') + ".0";
    if (point > 0)
        return digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    return "0." + std::string(size_t(-point), '0') + digits;
}

// The exponent always has a sign and is not padded: "125" with 21 gives "1.25e+21", "1" with -7
// gives "1e-7".
std::string exponential(const std::string& digits, int exponent)
{
    std::string text = digits.substr(0, 1);
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    return text + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
}

std::string join(const ordered_json& value)
{
    std::string text;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!text.empty())
            text += ", ";
        // key() may be called only while iterating an object; on a list it throws. An object with
        // a = 1 and b = [true] becomes "a: 1, b: [true]".
        if (value.is_object())
            text += it.key() + ": ";
        text += textForm(*it);
    }
    return text;
}

} // namespace

std::string formatDouble(double value)
{
    // NaN and the infinities must leave first, since their to_chars text has no exponent to split
    // at. Zero is handled apart because -0.0 < 0 is false and its sign would be lost.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and their exponent, e.g. "7.8909e+03".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                      std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    // "7.8909e+03" leaves the digits "78909" and the exponent 3. A single digit, as in "1e+21",
    // comes without a point, so there is nothing to erase.
    if (digits.size() > 1)
        digits.erase(1, 1); // the decimal point
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    const std::string sign = value < 0 ? "-" : "";
    // 0.000001 and 1e20 are still written out in full, while 1e-7 and 1e21 switch to the exponent
    // form. The point falls one digit further than the exponent says, hence the + 1.
    if (exponent >= -6 && exponent < 21)
        return sign + positional(digits, exponent + 1);
    return sign + exponential(digits, exponent);
}

// Strings stay unquoted at every depth, so the text cannot be read back as JSON: a list holding 1
// and a list holding "1" both give "[1]".
std::string textForm(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::null:
        return "null";
    case ordered_json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case ordered_json::value_t::number_integer:
        return std::to_string(value.get<qint64>());
    // Reading as unsigned keeps the digits of values above the signed range.
    case ordered_json::value_t::number_unsigned:
        return std::to_string(value.get<quint64>());
    case ordered_json::value_t::number_float:
        return formatDouble(value.get<double>());
    case ordered_json::value_t::string:
        return value.get<std::string>();
    case ordered_json::value_t::array:
        return "[" + join(value) + "]";
    case ordered_json::value_t::object:
        return "{" + join(value) + "}";
    default: // binary and discarded values never come from parsed text
        return value.dump();
    }
}

std::optional<qint64> parseInteger(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus, and no minus for an
    // unsigned target.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A bare "0x" is too short to count as hexadecimal and then fails as decimal, since parsing
    // stops at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    if (text.empty() || text[0] == '+' || text[0] == '-')
        return std::nullopt;

    quint64 magnitude = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
    // Both tests are needed: the error code catches values beyond 64 bits, the end pointer catches
    // trailing text as in "12abc".
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    // "0xFFFFFFFFFFFFFFFF" therefore gives -1. Subtracting from an unsigned zero wraps around and
    // is well defined.
    if (hex) // all 64 bits count, read as a signed value
        return qint64(negative ? 0 - magnitude : magnitude);
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    // The negative side reaches one further: a magnitude of 2^63 is accepted with a minus and
    // gives the smallest qint64, but is refused without one.
    if (magnitude > limit + (negative ? 1 : 0))
        return std::nullopt;
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

std::optional<double> parseDouble(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text == "Infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();

    // Digits, optional fraction, optional exponent; at least one digit
    // before the exponent. from_chars alone would also take "inf" or "nan".
    size_t i = 0;
    size_t integerDigits = 0;
    size_t mantissaDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // Leading zeros are not counted here: "007.5" has one integer digit and "0.5" has none.
        // The count is used only to tell overflow from underflow below.
        if (integerDigits > 0 || text[i] != '0')
            ++integerDigits;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            ++mantissaDigits;
    if (mantissaDigits == 0)
        return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const size_t start = ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        // The cap keeps the exponent from overflowing a long and is still far outside the range of
        // a double.
        for (; i < text.size() && isDigit(text[i]); ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
        // At least one digit must follow the e, so "1e" and "1e+" are refused.
        if (i == start || !isDigit(text[i - 1]))
            return std::nullopt;
        exponent = negativeExponent ? -exponent : exponent;
    }
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    // from_chars reports overflow and underflow with the same error, so the size of the number
    // decides: "1e400" gives 1 + 400 > 0 and thus infinity, "1e-400" gives 1 - 400 < 0 and thus
    // zero.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Beyond the range of a double a real reads as infinity or zero.
    if (result.ec == std::errc::result_out_of_range)
        value = long(integerDigits) + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc())
        return std::nullopt;
    // The sign is put back last, so "-0" gives -0.0 and "-1e400" gives negative infinity.
    return negative ? -value : value;
}

} // namespace json_text
