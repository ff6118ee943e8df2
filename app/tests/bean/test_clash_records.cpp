/*
 * Checks the records for the core's configuration and log entries, whose reader converts loosely
 * typed values instead of refusing them. Most tests parse a short JSON text with read(), look at
 * the members and then at what toJson() writes back. The fixture captures console output around
 * each test, because a list that cannot be converted is reported there and not by an exception.
 * The log form, which hides credentials, is checked separately from the normal written form.
 */
#include "bean/clash_config_entity.h"
#include "bean/clash_log_entity.h"
#include "console_capture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

// All eleven keys in writing order, which toLogJson() has to follow as well.
const std::vector<std::string> kConfigKeys = {
    "port",      "socks-port",   "redir-port", "tproxy-port", "mixed-port", "authentication",
    "allow-lan", "bind-address", "mode",       "log-level",   "ipv6"};

std::vector<std::string> keysOf(const ordered_json& json)
{
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

ClashConfigEntity read(const char* json)
{
    return ClashConfigEntity::fromJson(ordered_json::parse(json));
}

} // namespace

class ClashConfigEntityTest : public ::testing::Test
{
protected:
    // As a fixture member it starts capturing before the test body and ends after it, so each test
    // begins with no lines.
    ConsoleCapture console;
};

TEST_F(ClashConfigEntityTest, ReadsWhatTheCoreReports)
{
    const auto entity = read(R"({"port":7890,"socks-port":7891,"redir-port":0,"tproxy-port":0,)"
                             R"("mixed-port":7896,"authentication":["user:pass"],)"
                             R"("allow-lan":false,"bind-address":"*","mode":"rule",)"
                             R"("log-level":"info","ipv6":true,"extra":1})");
    EXPECT_EQ(entity.port, 7890);
    EXPECT_EQ(entity.socksPort, 7891);
    EXPECT_EQ(entity.redirPort, 0);
    EXPECT_EQ(entity.mixedPort, 7896);
    ASSERT_TRUE(entity.authentication.has_value());
    // The elements are JSON values, not strings, so the expected list holds a JSON string.
    EXPECT_EQ(*entity.authentication, std::vector<ordered_json>{"user:pass"});
    EXPECT_EQ(entity.allowLan, false);
    EXPECT_EQ(entity.bindAddress, QStringLiteral("*"));
    EXPECT_EQ(entity.mode, QStringLiteral("rule"));
    EXPECT_EQ(entity.logLevel, QStringLiteral("info"));
    EXPECT_EQ(entity.ipv6, true);
    EXPECT_TRUE(console.lines().isEmpty());
}

// Number texts are parsed, fractions are cut and not rounded (7890.9 gives 7890), and numbers turn
// into text for a text member. A text that is no number leaves the member empty, without a console
// line.
TEST_F(ClashConfigEntityTest, LooseValuesConvert)
{
    EXPECT_EQ(read(R"({"mixed-port":"7896"})").mixedPort, 7896);
    EXPECT_EQ(read(R"({"port":7890.9})").port, 7890);
    EXPECT_EQ(read(R"({"mode":5})").mode, QStringLiteral("5"));
    EXPECT_FALSE(read(R"({"port":"auto"})").port.has_value());
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ClashConfigEntityTest, AllowLanTruthTable)
{
    // Each value is a piece of JSON pasted into the document, so "1" is the number and R"("1")"
    // the text. Anything other than 1 or true, as value or text, gives false, and "yes" is no
    // exception. An empty member would not equal false, so these cases also show that the member
    // is set.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"("1")", true}, {"1", true},           {"true", true},      {R"("0")", false},
        {"0", false},     {R"("false")", false}, {R"("yes")", false}, {"false", false},
    };
    for (const auto& [value, expected] : cases) {
        const std::string json = std::string(R"({"allow-lan":)") + value + "}";
        EXPECT_EQ(read(json.c_str()).allowLan, expected) << value;
    }
}

TEST_F(ClashConfigEntityTest, MissingOrNullStaysEmptyButIsWritten)
{
    // A missing key and an explicit null must end up the same: empty in the record, null when
    // written.
    for (const char* json : {"{}", R"({"ipv6":null,"authentication":null})"}) {
        const auto entity = read(json);
        EXPECT_FALSE(entity.ipv6.has_value()) << json;
        EXPECT_FALSE(entity.authentication.has_value()) << json;
        const ordered_json written = entity.toJson();
        ASSERT_TRUE(written.contains("ipv6"));
        EXPECT_TRUE(written.at("ipv6").is_null());
        EXPECT_TRUE(written.at("authentication").is_null());
    }
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ClashConfigEntityTest, BadAuthenticationBecomesEmptyListWithOneLine)
{
    for (const char* json :
         {R"({"authentication":"user:pass"})", R"({"authentication":["a:b",null]})"}) {
        // Both inputs share the test's capture, so the first one's line has to go before the
        // second is counted.
        console.clear();
        const auto entity = read(json);
        ASSERT_TRUE(entity.authentication.has_value()) << json;
        // One null element is enough to discard the whole list, "a:b" included. The result is an
        // empty list, not an empty member, so it is written as [] and not as null.
        EXPECT_TRUE(entity.authentication->empty()) << json;
        EXPECT_EQ(console.lines().size(), 1) << json;
        EXPECT_EQ(console.countStartingWith(QStringLiteral("asT<")), 1) << json;
        EXPECT_TRUE(entity.toJson().at("authentication").is_array());
    }
}

TEST_F(ClashConfigEntityTest, AuthenticationElementsKeptUnchanged)
{
    // Elements of any JSON type are kept as they came; only null, as in the test above, spoils the
    // list.
    const auto entity = read(R"({"authentication":[1,"a:b",{"u":"p"}]})");
    ASSERT_TRUE(entity.authentication.has_value());
    EXPECT_EQ(ordered_json(*entity.authentication).dump(), R"([1,"a:b",{"u":"p"}])");
}

TEST_F(ClashConfigEntityTest, NewRecordWritesElevenNullsInOrder)
{
    const ordered_json written = ClashConfigEntity().toJson();
    EXPECT_EQ(keysOf(written), kConfigKeys);
    for (const auto& value : written)
        EXPECT_TRUE(value.is_null());
}

TEST_F(ClashConfigEntityTest, NonObjectReadsAsEmptyRecord)
{
    // A document that is no object is read without an exception and gives the same all-null output
    // as a new record.
    for (const char* json : {"null", "[1]", R"("text")"}) {
        const ordered_json written = read(json).toJson();
        for (const auto& value : written)
            EXPECT_TRUE(value.is_null()) << json;
    }
}

TEST_F(ClashConfigEntityTest, LogFormMasksCredentials)
{
    const auto entity = read(R"({"mixed-port":7896,"authentication":["user:secret"]})");
    // The password must not appear anywhere in the text, while ordinary values such as the port
    // stay readable.
    const std::string logged = entity.toLogJson().dump();
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("7896"), std::string::npos) << logged;
    EXPECT_EQ(keysOf(entity.toLogJson()), kConfigKeys);
}

TEST_F(ClashConfigEntityTest, RoundTripThroughText)
{
    const auto entity = read(R"({"port":"7890","mixed-port":7896.5,"allow-lan":"1",)"
                             R"("mode":"global","authentication":["a:b"]})");
    // The first read has already normalised the values: "7890" became 7890, 7896.5 became 7896 and
    // "1" became true. Reading that output again must therefore change nothing.
    const ordered_json written = entity.toJson();
    EXPECT_EQ(ClashConfigEntity::fromJson(ordered_json::parse(written.dump())).toJson(), written);
    EXPECT_EQ(written.at("port"), 7890);
    EXPECT_EQ(written.at("mixed-port"), 7896);
    EXPECT_EQ(written.at("allow-lan"), true);
}

TEST(ClashLogEntityTest, ReadsAndWritesBothKeys)
{
    // The number 42 is stored as the text "42", and it is written back as text, not as a number.
    const auto entity =
        ClashLogEntity::fromJson(ordered_json::parse(R"({"type":"warning","payload":42})"));
    EXPECT_EQ(entity.type, QStringLiteral("warning"));
    EXPECT_EQ(entity.payload, QStringLiteral("42"));
    EXPECT_EQ(entity.toJson().dump(), R"({"type":"warning","payload":"42"})");
    EXPECT_EQ(ClashLogEntity().toJson().dump(), R"({"type":null,"payload":null})");
}
