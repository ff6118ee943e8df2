/*
 * Holds the parts of the lenient conversions that need no template: the shared converter, the
 * table of record readers, and the parsers from text to number, date or boolean. asT first tries
 * the exact JSON type, and what that does not take comes here through its text form, or as a whole
 * value for a record. Errors are thrown, and asT catches them, reports them and returns empty.
 */
#include "generated/json/base/json_convert_content.h"

#include "bean/clash_config_entity.h"
#include "bean/clash_log_entity.h"
#include "generated/json/base/stack_trace.h"

#include <QDebug>
#include <cmath>
#include <limits>

using nlohmann::ordered_json;

const JsonConvert& jsonConvert()
{
    static const JsonConvert instance;
    return instance;
}

// Each reader must return the very type whose name is its key, because fromText casts the std::any
// back to exactly that type. The transparent std::less<> lets find() take a string_view directly.
const std::map<std::string, JsonConvert::Reader, std::less<>>& JsonConvert::_convertFuncMap()
{
    static const std::map<std::string, Reader, std::less<>> readers = {
        {std::string(ClashConfigEntity::jsonTypeName),
         [](const ordered_json& json) -> std::any { return ClashConfigEntity::fromJson(json); }},
        {std::string(ClashLogEntity::jsonTypeName),
         [](const ordered_json& json) -> std::any { return ClashLogEntity::fromJson(json); }},
    };
    return readers;
}

void JsonConvert::reportFailure(std::string_view typeName, std::string_view error)
{
    const std::string line =
        "asT<" + std::string(typeName) + "> " + std::string(error) + " " + currentStackTrace();
    qWarning().noquote() << QString::fromStdString(line);
}

// is_number_integer() is also true for unsigned values, hence the double test. From 2^63 upwards
// the result is empty, and asT goes on to intFromText, which saturates.
std::optional<qint64> JsonConvert::exactInt(const ordered_json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned() &&
        value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
        return qint64(value.get<quint64>());
    return std::nullopt;
}

// Tries a whole integer first and then cuts a real towards zero: "12.7" gives 12 and "-12.7" gives
// -12. "abc" is empty without a report, while "NaN" and "Infinity" throw.
std::optional<qint64> JsonConvert::intFromText(const std::string& text)
{
    if (const auto integer = json_text::parseInteger(text))
        return integer;
    const auto real = json_text::parseDouble(text);
    if (!real)
        return std::nullopt; // not a number at all: quietly empty
    if (!std::isfinite(*real))
        throw std::runtime_error("Unsupported operation: " + text + " cannot be an integer");
    // As a double the upper bound below is 2^63, one more than qint64 can hold, so equality must
    // saturate too; casting a real outside the range is undefined.
    const double truncated = std::trunc(*real);
    // Reals beyond the integer range saturate at its ends.
    if (truncated >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (truncated <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(truncated);
}

double JsonConvert::doubleFromText(const std::string& text)
{
    if (const auto real = json_text::parseDouble(text))
        return *real;
    throw std::runtime_error("Invalid double: " + text);
}

QDateTime JsonConvert::dateTimeFromText(const std::string& text)
{
    // Trimming comes first so that index 10 is the character right after a ten-character date.
    QString iso = QString::fromStdString(text).trimmed();
    // A space may stand between date and time, as in "2024-01-31 12:00:00".
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw std::runtime_error("Invalid date format: " + text);
    return parsed;
}

// Never fails: text other than "1" and "true" is false, so "TRUE", "2" and the real 1.0, whose
// text is "1.0", all give false.
bool JsonConvert::boolFromText(const std::string& text)
{
    if (text == "0" || text == "1")
        return text == "1";
    return text == "true";
}

std::any JsonConvert::readRecord(std::string_view typeName, const ordered_json& value)
{
    const auto& readers = _convertFuncMap();
    const auto reader = readers.find(typeName);
    if (reader == readers.end())
        throw std::runtime_error(std::string(typeName) + " unimplemented");
    if (!value.is_object())
        throw std::runtime_error("a " + std::string(value.type_name()) + " is not a " +
                                 std::string(JsonTypeName<JsonMap>::value));
    return reader->second(value);
}
