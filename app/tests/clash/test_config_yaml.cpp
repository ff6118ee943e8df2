// Reading and writing profile YAML with inputs a downloaded profile can hold:
// whatever is read must be written so that it reads back as the same data,
// and a document that cannot be read is an error, never a crash.
#include "service/config_converter_yaml.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

} // namespace

TEST(ConfigYamlTest, WhatIsReadIsWrittenSoItReadsBackTheSame)
{
    struct Case
    {
        const char* name;
        QString profile;
        Json expected;
    };
    const Case cases[] = {
        {"number past a double's range stays its text", QStringLiteral("up: 1e999\n"),
         Json{{"up", "1e999"}}},
        {"negative one too", QStringLiteral("down: -2.5e400\n"), Json{{"down", "-2.5e400"}}},
        {"key that reads as a number", QStringLiteral("ports:\n  \"80\": http\n"),
         Json{{"ports", {{"80", "http"}}}}},
        {"key that reads as a boolean", QStringLiteral("\"true\": 1\n"), Json{{"true", 1}}},
        {"trailing carriage return", QStringLiteral("name: \"HK 01\\r\"\n"),
         Json{{"name", "HK 01\r"}}},
        {"tab and line end inside a text", QStringLiteral("note: \"a\\tb\\nc\"\n"),
         Json{{"note", "a\tb\nc"}}},
        {"control character in a key", QStringLiteral("\"k\\x01\": v\n"), Json{{"k\x01", "v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json read = ConfigYaml::parse(c.profile);
        EXPECT_EQ(read, c.expected);
        const QString written = ConfigYaml::write(read);
        Json again;
        ASSERT_NO_THROW(again = ConfigYaml::parse(written)) << written.toStdString();
        EXPECT_EQ(again, c.expected) << written.toStdString();
    }
}

TEST(ConfigYamlTest, AnAliasInsideItsOwnAnchorIsAnError)
{
    const QString documents[] = {
        QStringLiteral("proxies: &loop [*loop]\n"),
        QStringLiteral("group: &loop {name: g, proxies: *loop}\n"),
        QStringLiteral("a: &outer\n  b:\n    - c: *outer\n"),
    };
    for (const QString& document : documents) {
        SCOPED_TRACE(document.toStdString());
        EXPECT_THROW(ConfigYaml::parse(document), ConfigYaml::Error);
    }
}

TEST(ConfigYamlTest, DeepButFiniteNestingStillReads)
{
    // Far deeper than any real profile, still within the bound.
    QString document = QStringLiteral("a: ");
    for (int i = 0; i < 40; ++i)
        document += QLatin1Char('[');
    document += QLatin1Char('1');
    for (int i = 0; i < 40; ++i)
        document += QLatin1Char(']');
    Json expected = 1;
    for (int i = 0; i < 40; ++i)
        expected = Json::array({expected});
    EXPECT_EQ(ConfigYaml::parse(document), (Json{{"a", expected}}));
}
