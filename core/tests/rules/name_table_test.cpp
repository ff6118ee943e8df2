#include "rules/name_table.h"

#include <gtest/gtest.h>
#include <string>

namespace clash::rules {
namespace {

TEST(NameTable, KeepsTheLowestIndexPerExactName)
{
    NameTable table;
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find("example.com"), kNoRule) << "an empty table finds nothing";
    table.keepLowest("example.com", 7);
    table.keepLowest("example.com", 3);
    table.keepLowest("example.com", 9);
    table.keepLowest("example.co", 5);
    table.keepLowest("", 11);
    table.keepLowest("пример.рф", 2);
    struct Case
    {
        const char* name;
        uint32_t expected;
    };
    const Case cases[] =
        {
            {"example.com", 3},       {"example.co", 5}, {"example.comx", kNoRule},
            {"xample.com", kNoRule},  {"", 11},          {"пример.рф", 2},
            {"EXAMPLE.COM", kNoRule}, // names come in already lower case
        };
    for (const auto& c : cases)
        EXPECT_EQ(table.find(c.name), c.expected) << c.name;
    EXPECT_FALSE(table.empty());
}

// Growing rehashes every name into a larger array: each must still be found
// with its own index, whether the room was reserved first or not.
TEST(NameTable, FindsEveryNameAfterGrowing)
{
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "grown");
        NameTable table;
        constexpr uint32_t kCount = 20000;
        if (reserved)
            table.reserve({kCount, kCount * 16});
        for (uint32_t i = 0; i < kCount; ++i)
            table.keepLowest("host" + std::to_string(i) + ".example", i);
        for (uint32_t i = 0; i < kCount; ++i)
            ASSERT_EQ(table.find("host" + std::to_string(i) + ".example"), i);
        EXPECT_EQ(table.find("host" + std::to_string(kCount) + ".example"), kNoRule);
    }
}

} // namespace
} // namespace clash::rules
