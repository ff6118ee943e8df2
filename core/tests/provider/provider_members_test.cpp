/*
 * Follows provider nodes from YAML text into the groups of a profile. The fixture writes two node
 * files; expand parses a profile around the groups a test supplies, loads each provider and lets
 * addProviderNodes fill the groups; members reads one group back. Problems do not stop this chain
 * but gather as warnings in the profile's report, which the tests compare. The last test needs no
 * files and checks only how the provider section is parsed.
 */
#include "config/profile_parser.h"
#include "provider/provider_members.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace clash::provider {
namespace {

// Two providers as files in a home folder, and a profile whose groups take
// their nodes in every way a group can.
class ProviderMembers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "own" is also a node of the profile that expand builds, so each expansion meets one name
        // collision. "HK-02 0.5x" gives the exclude filter something to remove.
        m_home.write("hk.yaml", "proxies:\n"
                                "  - {name: HK-01, type: socks5, server: 127.0.0.1, port: 1}\n"
                                "  - {name: HK-02 0.5x, type: socks5, server: 127.0.0.1, port: 1}\n"
                                "  - {name: own, type: socks5, server: 127.0.0.1, port: 1}\n");
        m_home.write("us.yaml", "proxies:\n"
                                "  - {name: US-01, type: socks5, server: 127.0.0.1, port: 1}\n");
    }

    // The groups text is appended right below "proxy-groups:", so its entries must bring their own
    // two-space indent.
    config::Profile expand(const std::string& groups)
    {
        auto profile = config::parseProfile(
            "proxies:\n  - {name: own, type: socks5, server: 127.0.0.1, port: 2}\n"
            "proxy-providers:\n"
            "  hk: {type: file, path: hk.yaml}\n"
            "  us: {type: file, path: us.yaml, filter: US}\n"
            "proxy-groups:\n" +
            groups);
        // ASSERT_ macros return without a value, so they cannot be used in a function that returns
        // a Profile.
        EXPECT_TRUE(profile) << profile.error();
        Providers providers;
        for (const auto& config : profile->proxyProviders) {
            providers.push_back(ProxyProvider::make(config, m_home.path()));
            // Files are loaded before addProviderNodes runs, because it hands out the nodes the
            // providers hold by then. Load warnings join those of the parser in one report.
            providers.back()->loadFile(profile->report);
        }
        addProviderNodes(profile.value(), providers);
        // value() yields a reference, which a plain return would copy; the explicit move avoids
        // that.
        return std::move(profile.value());
    }

    static std::vector<std::string> members(const config::Profile& profile, const std::string& name)
    {
        for (const auto& group : profile.groups) {
            if (group.name == name)
                return group.proxies;
        }
        // A marker instead of an empty list, so that a misspelt group name cannot pass for a group
        // without nodes.
        return {"no such group"};
    }

    test::TempDir m_home;
};

TEST_F(ProviderMembers, GroupsGatherNodesAsTheyAsk)
{
    const auto profile = expand(
        "  - {name: Use, type: select, proxies: [DIRECT], use: [hk, us]}\n"
        "  - {name: Filtered, type: select, use: [hk], filter: HK, exclude-filter: '0\\.5x'}\n"
        "  - {name: All, type: url-test, include-all: true, url: 'http://127.0.0.1:1/'}\n"
        "  - {name: Own, type: select, include-all-proxies: true}\n"
        "  - {name: Providers, type: select, include-all-providers: true, filter: '01'}\n");
    // A group's own entries come first, then provider nodes in provider order. For "Filtered", HK
    // keeps both HK nodes and the exclude drops "HK-02 0.5x". "All" starts with the profile's
    // node, and '01' leaves one node per provider in "Providers".
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Use", {"DIRECT", "HK-01", "HK-02 0.5x", "US-01"}},
        {"Filtered", {"HK-01"}},
        {"All", {"own", "HK-01", "HK-02 0.5x", "US-01"}},
        {"Own", {"own"}},
        {"Providers", {"HK-01", "US-01"}},
    };
    for (const auto& [group, expected] : cases)
        EXPECT_EQ(members(profile, group), expected) << group;

    // The provider's "own" collides with the profile's node: left out, named.
    ASSERT_EQ(profile.proxies.size(), 4u);
    EXPECT_EQ(profile.proxies[0].provider, "");
    EXPECT_EQ(profile.proxies[1].provider, "hk");
    EXPECT_EQ(profile.proxies[3].provider, "us");
    ASSERT_EQ(profile.report.warnings.size(), 1u);
    EXPECT_EQ(profile.report.warnings[0], "proxy provider \"hk\": node \"own\" left out: the name "
                                          "is already used in the profile");
}

TEST_F(ProviderMembers, MissingProvidersAndBadFiltersAreReported)
{
    const auto profile = expand(
        "  - {name: Missing, type: select, proxies: [own], use: [nowhere]}\n"
        "  - {name: BadFilter, type: select, proxies: [DIRECT], use: [hk], filter: '(?=x)'}\n");
    // An unknown provider costs the group only that entry. With a filter that cannot be compiled,
    // the group gets none of hk's nodes instead of all of them unfiltered.
    EXPECT_EQ(members(profile, "Missing"), (std::vector<std::string>{"own"}));
    EXPECT_EQ(members(profile, "BadFilter"), (std::vector<std::string>{"DIRECT"}));
    const auto& warnings = profile.report.warnings;
    // Searches all warnings, since the collision over "own" adds one that this test does not care
    // about.
    auto has = [&](const std::string& text) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const auto& w) { return w.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("group \"Missing\": proxy provider \"nowhere\" does not exist"));
    EXPECT_TRUE(has("group \"BadFilter\": filter regular expression \"(?=x)\""));
}

TEST(ProviderSection, ProvidersThatCannotBeUsedAreLeftOut)
{
    // One usable provider and four that each break a single rule. Parsing as a whole still
    // succeeds.
    const auto profile = config::parseProfile(
        "proxy-providers:\n"
        "  ok: {type: http, url: 'https://sub.example.com/api?token=x', interval: 3600,\n"
        "       health-check: {enable: true, url: 'http://cp.example.com/generate_204', "
        "interval: 300}}\n"
        "  ftp: {type: http, url: 'ftp://example.com/list'}\n"
        "  nopath: {type: file}\n"
        "  inline: {type: inline, payload: []}\n"
        "  badcheck: {type: file, path: a.yaml, health-check: {enable: true}}\n");
    ASSERT_TRUE(profile) << profile.error();
    ASSERT_EQ(profile->proxyProviders.size(), 1u);
    const auto& ok = profile->proxyProviders[0];
    EXPECT_EQ(ok.kind, config::ProviderKind::Http);
    EXPECT_EQ(ok.intervalSeconds, 3600u);
    EXPECT_TRUE(ok.healthCheck.enable);
    EXPECT_EQ(ok.healthCheck.intervalSeconds, 300u);
    // No path was given, so the parser supplies one; only its folder is fixed here.
    EXPECT_EQ(ok.path.rfind("proxy-providers/", 0), 0u) << "a download without path is cached";
    const std::vector<std::string> expected = {
        "proxy provider \"ftp\" left out: an http provider needs an http:// or https:// \"url\"",
        "proxy provider \"nopath\" left out: a file provider needs a \"path\"",
        "proxy provider \"inline\" left out: unknown type \"inline\" (expected http or file)",
        "proxy provider \"badcheck\" left out: health-check needs a \"url\""};
    // Warnings follow the order of the section, and equal sizes keep the indexing below in range.
    // Only the beginning of each text is compared.
    ASSERT_EQ(profile->report.warnings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(profile->report.warnings[i].rfind(expected[i], 0), 0u)
            << profile->report.warnings[i];
}

} // namespace
} // namespace clash::provider
