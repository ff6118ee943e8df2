/*
 * Checks the conversions between profile words and enums in both directions, and the test for
 * built-in names. Parsing a mode or group type ignores case and gives nullopt for an unknown word.
 */
#include "config/profile_names.h"

#include <gtest/gtest.h>

namespace clash::config {
namespace {

TEST(ProfileNames, ModeIsCaseInsensitiveAndRoundTrips)
{
    for (const char* text : {"rule", "Rule", "RULE", " rule "})
        EXPECT_EQ(parseMode(text), Mode::Rule) << text;
    EXPECT_EQ(parseMode("Global"), Mode::Global);
    EXPECT_EQ(parseMode("DIRECT"), Mode::Direct);
    EXPECT_EQ(parseMode("script"), std::nullopt);
    // Whatever modeName writes, parseMode must read back as the same value, so the two have to
    // change together.
    for (Mode mode : {Mode::Rule, Mode::Global, Mode::Direct})
        EXPECT_EQ(parseMode(modeName(mode)), mode);
}

TEST(ProfileNames, GroupTypesAndStrategiesRoundTrip)
{
    for (GroupType type : {GroupType::Select, GroupType::UrlTest, GroupType::Fallback,
                           GroupType::LoadBalance, GroupType::Relay})
        EXPECT_EQ(parseGroupType(groupTypeName(type)), type);
    EXPECT_EQ(parseGroupType("URL-Test"), GroupType::UrlTest);
    EXPECT_EQ(parseGroupType("selector"), std::nullopt);
    EXPECT_EQ(parseStrategy("round-robin"), BalanceStrategy::RoundRobin);
    EXPECT_EQ(parseStrategy("sticky"), std::nullopt);
}

TEST(ProfileNames, BuiltInsAreExactNames)
{
    // Unlike modes, these names are case-sensitive: "Direct" is an ordinary name that a node or
    // group could carry.
    EXPECT_TRUE(isBuiltInName("DIRECT"));
    EXPECT_TRUE(isBuiltInName("REJECT"));
    EXPECT_TRUE(isBuiltInName("GLOBAL"));
    EXPECT_FALSE(isBuiltInName("Direct"));
    EXPECT_FALSE(isBuiltInName("Proxy"));
}

} // namespace
} // namespace clash::config
