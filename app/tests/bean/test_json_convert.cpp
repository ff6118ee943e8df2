/*
 * Tests the conversion layer that turns arbitrary JSON values into C++ types. At the bottom is the
 * text form of a value, with its number printing and integer parsing; asT builds on it for single
 * values, and convert and convertListNotNull add rules for null and for lists. A failed conversion
 * gives an empty result, or an empty list, and some failures also print a console line beginning
 * with "asT<type> ". The tables therefore check the result and the number of such lines together.
 */
#include "bean/clash_log_entity.h"
#include "console_capture.h"
#include "generated/json/base/json_convert_content.h"
#include "generated/json/base/json_text_form.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using nlohmann::ordered_json;

namespace {

// A type that no conversion knows.
struct Unregistered
{
    // The name that appears between the angle brackets of the console line.
    static constexpr std::string_view jsonTypeName = "Unregistered";
};

ordered_json parse(const char* text)
{
    return ordered_json::parse(text);
}

} // namespace

struct TextCase
{
    const char* json;
    const char* text;
};

class TextFormTest : public ::testing::TestWithParam<TextCase>
{};

// The text form is what "String" conversion returns, and what the other
// conversions parse, so it has to match the established printing exactly.
TEST_P(TextFormTest, PrintsValueAsEstablished)
{
    EXPECT_EQ(json_text::textForm(parse(GetParam().json)), GetParam().text);
}

// Reals keep a decimal part (1.0, not 1) and are written out in full up to 1e20; 1e21 switches to
// an exponent, and so does 1e-7 at the small end, while 0.000001 does not. Text loses its quotes,
// inside lists and maps too, so the form cannot be parsed back as JSON. The last case is 2^64 - 1,
// which a signed integer could not hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFormTest,
    ::testing::Values(
        TextCase{"7890", "7890"}, TextCase{"-12", "-12"}, TextCase{"7890.9", "7890.9"},
        TextCase{"1.0", "1.0"}, TextCase{"-0.0", "-0.0"}, TextCase{"0.1", "0.1"},
        TextCase{"1e20", "100000000000000000000.0"}, TextCase{"1e21", "1e+21"},
        TextCase{"1.5e300", "1.5e+300"}, TextCase{"0.000001", "0.000001"}, TextCase{"1e-7", "1e-7"},
        TextCase{"1.25e-7", "1.25e-7"}, TextCase{"123456.789e3", "123456789.0"},
        TextCase{"true", "true"}, TextCase{"false", "false"}, TextCase{"null", "null"},
        TextCase{R"("a b")", "a b"}, TextCase{R"([1,"a",null,[2.0]])", "[1, a, null, [2.0]]"},
        TextCase{R"({"b":1,"a":{"c":"d"}})", "{b: 1, a: {c: d}}"}, TextCase{"[]", "[]"},
        TextCase{"{}", "{}"}, TextCase{"18446744073709551615", "18446744073709551615"}));

TEST(TextFormTest, NonFiniteReals)
{
    // JSON has no notation for these values, so the formatter is called directly.
    EXPECT_EQ(json_text::formatDouble(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(json_text::formatDouble(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(json_text::formatDouble(std::nan("")), "NaN");
}

// Pairs the shared converter with a fresh capture, so that silent and reported failures can be
// told apart.
class ConvertTest : public ::testing::Test
{
protected:
    ConsoleCapture console;
    const JsonConvert& convert = jsonConvert();
};

// consoleLines counts only lines that start with "asT<int> "; an empty expected value with 0 lines
// means a silent failure.
struct IntCase
{
    const char* json;
    std::optional<qint64> expected;
    int consoleLines;
};

class AsIntTest : public ConvertTest, public ::testing::WithParamInterface<IntCase>
{};

TEST_P(AsIntTest, ConvertsLikeTheCoreValuesNeed)
{
    const IntCase& c = GetParam();
    EXPECT_EQ(convert.asT<qint64>(parse(c.json)), c.expected) << c.json;
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<int> ")), c.consoleLines)
        << console.lines().join(QLatin1Char('\n')).toStdString();
}

// Fractions are cut towards zero, so -7890.9 gives -7890, and text may have a sign, a 0x prefix,
// outer spaces or an exponent. Text that is no number fails silently, as do true and lists.
// "Infinity" and "NaN" do name numbers but have no integer value, and these are the cases that
// print a line. A decimal text too large for 64 bits ends at the largest value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsIntTest,
    ::testing::Values(IntCase{"7896", 7896, 0}, IntCase{R"("7896")", 7896, 0},
                      IntCase{"7890.9", 7890, 0}, IntCase{"-7890.9", -7890, 0},
                      IntCase{R"("0x1F")", 31, 0}, IntCase{R"("-0x10")", -16, 0},
                      IntCase{R"("+5")", 5, 0}, IntCase{R"(" 42 ")", 42, 0},
                      IntCase{R"("1e3")", 1000, 0}, IntCase{R"("2.5")", 2, 0},
                      IntCase{R"("abc")", std::nullopt, 0}, IntCase{R"("")", std::nullopt, 0},
                      IntCase{R"("0x")", std::nullopt, 0}, IntCase{R"("1 2")", std::nullopt, 0},
                      IntCase{"true", std::nullopt, 0}, IntCase{"[1]", std::nullopt, 0},
                      IntCase{R"("99999999999999999999")", std::numeric_limits<qint64>::max(), 0},
                      IntCase{R"("Infinity")", std::nullopt, 1},
                      IntCase{R"("NaN")", std::nullopt, 1}));

// expected is a plain bool because no input here gives an empty result: what is not true is false.
struct BoolCase
{
    const char* json;
    bool expected;
};

class AsBoolTest : public ConvertTest, public ::testing::WithParamInterface<BoolCase>
{};

TEST_P(AsBoolTest, OnlyOneAndTrueAreTrue)
{
    EXPECT_EQ(convert.asT<bool>(parse(GetParam().json)), GetParam().expected) << GetParam().json;
    EXPECT_TRUE(console.lines().isEmpty());
}

// The comparison is exact: "True" fails on its capital, and the real 1.0 is false because its text
// form is "1.0" and not "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, AsBoolTest,
    ::testing::Values(BoolCase{"true", true}, BoolCase{"false", false}, BoolCase{"1", true},
                      BoolCase{R"("1")", true}, BoolCase{"0", false}, BoolCase{R"("0")", false},
                      BoolCase{R"("true")", true}, BoolCase{R"("True")", false},
                      BoolCase{R"("false")", false}, BoolCase{R"("yes")", false},
                      BoolCase{"2", false}, BoolCase{"1.0", false}));

TEST_F(ConvertTest, StringTakesTheTextForm)
{
    EXPECT_EQ(convert.asT<QString>(parse("5")), QStringLiteral("5"));
    EXPECT_EQ(convert.asT<QString>(parse("7890.9")), QStringLiteral("7890.9"));
    EXPECT_EQ(convert.asT<QString>(parse("true")), QStringLiteral("true"));
    EXPECT_EQ(convert.asT<QString>(parse(R"("rule")")), QStringLiteral("rule"));
    EXPECT_EQ(convert.asT<QString>(parse(R"(["a",1])")), QStringLiteral("[a, 1]"));
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ConvertTest, DoubleParsesOrReportsTheFailure)
{
    EXPECT_EQ(convert.asT<double>(parse("1.5")), 1.5);
    EXPECT_EQ(convert.asT<double>(parse("7")), 7.0);
    // Outer spaces and an exponent are accepted. Unlike the integer conversion, this one prints a
    // line for text that is no number.
    EXPECT_EQ(convert.asT<double>(parse(R"(" -2.5e3 ")")), -2500.0);
    EXPECT_EQ(console.lines().size(), 0);
    EXPECT_EQ(convert.asT<double>(parse(R"("fast")")), std::nullopt);
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<double> ")), 1);
}

TEST_F(ConvertTest, DateTimeParsesIsoText)
{
    const auto parsed = convert.asT<QDateTime>(parse(R"("2024-01-31T12:30:00Z")"));
    ASSERT_TRUE(parsed.has_value());
    // Both sides are compared in UTC, so the machine's time zone has no influence.
    EXPECT_EQ(parsed->toUTC(), QDateTime(QDate(2024, 1, 31), QTime(12, 30), Qt::UTC));
    // This text names no zone, so only the success of the parse is checked and not the moment it
    // stands for.
    EXPECT_TRUE(convert.asT<QDateTime>(parse(R"("2024-01-31 12:30:00")")).has_value());
    EXPECT_EQ(console.lines().size(), 0);
    EXPECT_EQ(convert.asT<QDateTime>(parse(R"("yesterday")")), std::nullopt);
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<DateTime> ")), 1);
}

TEST_F(ConvertTest, MapIsTakenOnlyWhenItIsOne)
{
    const auto map = convert.asT<JsonMap>(parse(R"({"a":1})"));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->at("a"), 1);
    // The input is a JSON string that merely contains braces; it is not parsed a second time.
    EXPECT_EQ(convert.asT<JsonMap>(parse(R"("{}")")), std::nullopt);
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<Map<String, dynamic>> ")), 1);
}

TEST_F(ConvertTest, UnregisteredTypeIsReportedAsUnimplemented)
{
    EXPECT_FALSE(convert.asT<Unregistered>(parse(R"({"a":1})")).has_value());
    // The error and its stack trace arrive as one message, so there is a single entry with line
    // breaks in it.
    ASSERT_EQ(console.lines().size(), 1);
    const QString line = console.lines().first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("asT<Unregistered> Unregistered unimplemented ")))
        << line.toStdString();
    // The stack trace follows the error text.
    EXPECT_GT(line.count(QLatin1Char('\n')), 0) << line.toStdString();
}

TEST_F(ConvertTest, RegisteredRecordIsReadFromAnObjectOnly)
{
    // Registering another record changes this number, and the test has to follow.
    EXPECT_EQ(JsonConvert::_convertFuncMap().size(), 2u);
    const auto log = convert.asT<ClashLogEntity>(parse(R"({"type":"info","payload":"hi"})"));
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->type, QStringLiteral("info"));
    EXPECT_EQ(log->payload, QStringLiteral("hi"));
    EXPECT_EQ(console.lines().size(), 0);

    // A record needs an object to read its keys from, so a text gives an empty result and one
    // line.
    EXPECT_FALSE(convert.asT<ClashLogEntity>(parse(R"("info")")).has_value());
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<ClashLogEntity> ")), 1);
}

TEST_F(ConvertTest, ConvertTurnsNullIntoEmpty)
{
    // convert handles null before any conversion. Otherwise the text would be "null" and the bool
    // false, since asT treats null as a value.
    EXPECT_EQ(convert.convert<QString>(parse("null")), std::nullopt);
    EXPECT_EQ(convert.convert<bool>(parse("null")), std::nullopt);
    // asT itself prints null like any other value.
    EXPECT_EQ(convert.asT<QString>(parse("null")), QStringLiteral("null"));
    EXPECT_EQ(console.lines().size(), 0);
}

// expected separates three outcomes: no list at all for null, an empty list for a failed
// conversion, and the converted elements.
struct ListCase
{
    const char* json;
    std::optional<std::vector<qint64>> expected;
    int consoleLines;
};

class ListTest : public ConvertTest, public ::testing::WithParamInterface<ListCase>
{};

// Conversion is all or nothing: [1,"x",3] gives an empty list, not {1, 3}.
TEST_P(ListTest, WholeListOrEmptyList)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(convert.convertListNotNull<qint64>(parse(c.json)), c.expected) << c.json;
    EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<int> ")), c.consoleLines);
}

// Good elements follow the integer rules, so "2" and 3.7 become 2 and 3. A bad element is reported
// once here, although text such as "abc" converted on its own prints nothing. Text and objects are
// not wrapped into one-element lists; they fail in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListTest,
    ::testing::Values(ListCase{"null", std::nullopt, 0}, ListCase{"[]", std::vector<qint64>{}, 0},
                      ListCase{R"([1,"2",3.7])", std::vector<qint64>{1, 2, 3}, 0},
                      ListCase{R"([1,"x",3])", std::vector<qint64>{}, 1},
                      ListCase{"[1,null]", std::vector<qint64>{}, 1},
                      ListCase{R"("1,2")", std::vector<qint64>{}, 1},
                      ListCase{R"({"a":1})", std::vector<qint64>{}, 1}));

// Cases for the parser alone, which is stricter than asT: an empty expected value means the text
// is refused.
struct ParseIntCase
{
    const char* text;
    std::optional<qint64> expected;
};

class ParseIntegerTest : public ::testing::TestWithParam<ParseIntCase>
{};

TEST_P(ParseIntegerTest, SignDecimalOrHex)
{
    EXPECT_EQ(json_text::parseInteger(GetParam().text), GetParam().expected) << GetParam().text;
}

// Decimals must fit a signed 64-bit integer, so the minimum passes and the maximum plus one does
// not. Hex may fill all 64 bits and is taken as a bit pattern, which makes sixteen F digits -1; a
// seventeenth digit is refused. One sign is allowed, and only in front of the 0x. "1.0" is refused
// here, whereas asT accepts "2.5", and digits outside ASCII do not count as digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIntegerTest,
    ::testing::Values(ParseIntCase{"0", 0},
                      ParseIntCase{"-9223372036854775808", std::numeric_limits<qint64>::min()},
                      ParseIntCase{"9223372036854775808", std::nullopt}, ParseIntCase{"0XfF", 255},
                      ParseIntCase{"0xFFFFFFFFFFFFFFFF", -1},
                      ParseIntCase{"0x1FFFFFFFFFFFFFFFF", std::nullopt},
                      ParseIntCase{"--1", std::nullopt}, ParseIntCase{"+-1", std::nullopt},
                      ParseIntCase{"0x-1", std::nullopt}, ParseIntCase{"1.0", std::nullopt},
                      ParseIntCase{"٣", std::nullopt}));
