/*
 * Checks how HostsTable maps names to addresses or to other names. Each test builds a table from
 * patterns and their values, then looks names up; a result holds either an address or an alias.
 */
#include "rules/hosts_table.h"

#include <gtest/gtest.h>

namespace clash::rules {
namespace {

TEST(HostsTable, ExactOneLabelAndAnyDepthPatterns)
{
    const auto table = HostsTable::build({
        {"router.lan", {"192.168.1.1"}},
        {"*.dev.lan", {"10.0.0.5"}},
        {"+.corp.lan", {"fd00::1"}},
        {"+.eng.corp.lan", {"10.9.9.9"}},
        {"exact.dev.lan", {"10.0.0.6"}},
    });
    ASSERT_TRUE(table) << table.error();
    // The second case shows that letter case and a trailing dot do not matter. For
    // "x.eng.corp.lan" both "+." patterns fit, and the longer one gives 10.9.9.9.
    const std::pair<const char*, const char*> cases[] = {
        {"router.lan", "192.168.1.1"},
        {"ROUTER.lan.", "192.168.1.1"},
        {"api.dev.lan", "10.0.0.5"},
        {"exact.dev.lan", "10.0.0.6"}, // exact beats the wildcard
        {"a.b.dev.lan", nullptr},      // "*." covers one label only
        {"dev.lan", nullptr},          // and not the name itself
        {"corp.lan", "fd00::1"},       // "+." covers the name itself
        {"a.b.corp.lan", "fd00::1"},
        {"x.eng.corp.lan", "10.9.9.9"}, // the longest "+." suffix wins
        {"other.lan", nullptr},
        {"", nullptr},
    };
    for (const auto& [name, expected] : cases) {
        const auto address = table->lookup(name);
        if (!expected) {
            EXPECT_FALSE(address) << name;
            continue;
        }
        ASSERT_TRUE(address && address->address) << name;
        EXPECT_EQ(address->address->to_string(), expected) << name;
    }
}

TEST(HostsTable, ListsAreUsedInTurnAndNamesStandInForTheHost)
{
    const auto table = HostsTable::build({
        {"pool.lan", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"+.alias.lan", {"Real.Example.com."}},
    });
    ASSERT_TRUE(table) << table.error();
    // The table remembers whose turn it is between lookups, even though it is const here. Four
    // lookups over three addresses show the wrap back to the first.
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(table->lookup("pool.lan")->address->to_string());
    EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));
    const auto alias = table->lookup("www.alias.lan");
    ASSERT_TRUE(alias);
    // A value that is no address becomes an alias, in lower case and without its trailing dot.
    EXPECT_FALSE(alias->address);
    EXPECT_EQ(alias->alias, "real.example.com");
}

TEST(HostsTable, RejectsAnAddressThatIsNotOne)
{
    // One bad address fails the whole build, although the second is valid, and the error names the
    // host.
    const auto table = HostsTable::build({{"a.lan", {"999.1.1.1", "1.1.1.1"}}});
    ASSERT_FALSE(table);
    EXPECT_NE(table.error().find("\"a.lan\""), std::string::npos) << table.error();
    EXPECT_TRUE(HostsTable::build({})->empty());
}

} // namespace
} // namespace clash::rules
