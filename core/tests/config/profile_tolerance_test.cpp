/*
 * Checks the other side of profile parsing: a flaw confined to one entry costs only that entry or
 * option, and the report says so in a warning. Tests call readProfile, require report.ok(),
 * meaning no errors, and then look at the warnings and at what survived in proxies, groups and
 * hosts. A table covers entries that are left out, and separate tests cover group options, merge
 * keys, names that are not UTF-8 and host mappings. The helpers at the top search a finished
 * Profile by name or by warning fragment.
 */
#include "config/profile_parser.h"
#include "config/text_util.h"
#include "node_option.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace clash::config {
namespace {

constexpr const char* kNodes = R"(
proxies:
  - {name: A, type: ss, server: a.example.com, port: 8388}
  - {name: B, type: ss, server: b.example.com, port: 8388}
)";

// Matches a fragment of one warning, so a case can leave out the parts it does not care about,
// such as the line number.
bool hasWarning(const Profile& profile, const std::string& part)
{
    return std::any_of(profile.report.warnings.begin(), profile.report.warnings.end(),
                       [&part](const std::string& w) { return w.find(part) != std::string::npos; });
}

// Joins the warnings one per line, to show in a failure message what was reported instead.
std::string warnings(const Profile& profile)
{
    std::string all;
    for (const auto& w : profile.report.warnings)
        all += "\n  " + w;
    return all;
}

bool hasProxy(const Profile& profile, const std::string& name)
{
    return std::any_of(profile.proxies.begin(), profile.proxies.end(),
                       [&name](const ProxyConfig& p) { return p.name == name; });
}

// The pointer refers into profile.groups, so it lasts only as long as the profile does and its
// groups are not changed. It is null when no group has the name; tests assert on it first where
// absence is a likely result.
const GroupConfig* findGroup(const Profile& profile, const std::string& name)
{
    const auto it = std::find_if(profile.groups.begin(), profile.groups.end(),
                                 [&name](const GroupConfig& g) { return g.name == name; });
    return it == profile.groups.end() ? nullptr : &*it;
}

// An entry the profile cannot use: left out with a warning naming it, while
// the profile, and the nodes A and B, stay usable.
struct Tolerated
{
    const char* name;
    // Starts with an indented list item to add a third node, or with a top-level key, which ends
    // the proxies list.
    std::string yaml; // appended after the nodes A and B
    const char* warning;
    // Left as "" where there is no name to look for, or where the name must still be found: in the
    // duplicate case the first A has to stay.
    const char* absent; // a node or group that must not be there, or ""
};

void PrintTo(const Tolerated& tolerated, std::ostream* out)
{
    *out << tolerated.name;
}

class ProfileTolerance : public testing::TestWithParam<Tolerated>
{};

TEST_P(ProfileTolerance, LeavesTheEntryOutAndKeepsTheRest)
{
    const auto profile = readProfile(std::string(kNodes) + GetParam().yaml);
    // Errors would refuse the whole profile, so a tolerated flaw must not produce one.
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    EXPECT_TRUE(hasWarning(profile, GetParam().warning)) << warnings(profile);
    EXPECT_TRUE(hasProxy(profile, "A") && hasProxy(profile, "B"));
    const std::string absent = GetParam().absent;
    if (!absent.empty()) {
        // Nodes and groups share one set of names, so the name is looked up in both.
        EXPECT_TRUE(!hasProxy(profile, absent) && !findGroup(profile, absent)) << absent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ProfileTolerance,
    testing::Values(
        Tolerated{"missing_server", "  - {name: C, type: ss, port: 1}\n",
                  "proxy \"C\" left out: missing field \"server\" at line 5", "C"},
        Tolerated{"missing_port", "  - {name: C, type: ss, server: c}\n",
                  "proxy \"C\" left out: missing field \"port\"", "C"},
        Tolerated{"missing_type", "  - {name: C, server: c, port: 1}\n",
                  "proxy \"C\" left out: missing field \"type\"", "C"},
        Tolerated{"port_text", "  - {name: C, type: ss, server: c, port: x1}\n",
                  "proxy \"C\" left out: malformed port", "C"},
        Tolerated{"port_zero", "  - {name: C, type: ss, server: c, port: 0}\n",
                  "proxy \"C\" left out: 0 is not a usable port", "C"},
        Tolerated{"missing_name", "  - {type: ss, server: c, port: 1}\n",
                  "proxy 3 left out: missing or empty \"name\"", ""},
        Tolerated{"not_a_map", "  - just-a-name\n", "proxy 3 left out: not a map", ""},
        Tolerated{"duplicate", "  - {name: A, type: socks5, server: c, port: 1}\n",
                  "proxy \"A\" (line 5) left out: the name is already taken", ""},
        Tolerated{"reserved", "  - {name: DIRECT, type: ss, server: c, port: 1}\n",
                  "proxy \"DIRECT\" (line 5) left out: the name is reserved", ""},
        Tolerated{"group_unknown_type", "proxy-groups:\n  - {name: G, type: smart, proxies: [A]}\n",
                  "group \"G\" left out: unknown type \"smart\" (expected select, url-test, "
                  "fallback or load-balance) at line 6",
                  "G"},
        Tolerated{"group_missing_type", "proxy-groups:\n  - {name: G, proxies: [A]}\n",
                  "group \"G\" left out: missing field \"type\"", "G"},
        Tolerated{"group_relay", "proxy-groups:\n  - {name: G, type: relay, proxies: [A, B]}\n",
                  "group \"G\" left out: type \"relay\" (a chain of nodes) is not supported", "G"},
        Tolerated{"group_named_like_node",
                  "proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n",
                  "group \"A\" (line 6) left out: the name is already taken", ""},
        Tolerated{"member_missing",
                  "proxy-groups:\n  - {name: G, type: select, proxies: [A, Nowhere]}\n",
                  "group \"G\": member \"Nowhere\" does not exist; dropped", ""},
        Tolerated{"member_left_out",
                  "  - {name: C, type: ss, port: 1}\nproxy-groups:\n"
                  "  - {name: G, type: select, proxies: [C, A]}\n",
                  "group \"G\": member \"C\" was left out; dropped", "C"},
        Tolerated{"rule_to_left_out",
                  "  - {name: C, type: ss, port: 1}\nrules:\n  - DOMAIN,a.com,C\n",
                  "target \"C\" was left out; connections it matches are refused", "C"},
        Tolerated{"hosts_value", "hosts: {a.lan: '1.2.3.4 and more'}\n",
                  "hosts entry \"a.lan\" left out", ""},
        Tolerated{"hosts_list", "hosts: {a.lan: [1.2.3.4, b.example.com]}\n",
                  "\"b.example.com\" in the list is not an IP address", ""}),
    [](const testing::TestParamInfo<Tolerated>& param) { return param.param.name; });

TEST(ProfileTolerance, BadGroupOptionsKeepTheirDefaults)
{
    // Three options are wrong at once in an otherwise good group, so the test also shows that one
    // bad option does not hide the next.
    const auto profile = readProfile(std::string(kNodes) + R"(proxy-groups:
  - {name: G, type: load-balance, proxies: [A], strategy: random, interval: soon, lazy: maybe}
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    const GroupConfig* group = findGroup(profile, "G");
    ASSERT_TRUE(group);
    // These are the values of a group that never set the options: consistent hashing, an interval
    // of 0 and lazy switched on.
    EXPECT_EQ(group->strategy, BalanceStrategy::ConsistentHashing);
    EXPECT_EQ(group->intervalSeconds, 0u);
    EXPECT_TRUE(group->lazy);
    for (const char* part : {"unknown strategy \"random\" (expected consistent-hashing, "
                             "round-robin or sticky-sessions)",
                             "group \"G\": interval must be a whole number",
                             "group \"G\": lazy must be true or false"})
        EXPECT_TRUE(hasWarning(profile, part)) << part << warnings(profile);
}

TEST(ProfileTolerance, GroupOptionsAreRead)
{
    // Each option is given a value other than its default where the default is known, such as
    // lazy: false, so that an option that was ignored would show. P sets none of them and lists
    // the groups S and T as its members.
    const auto profile = readProfile(std::string(kNodes) + R"(proxy-groups:
  - {name: S, type: load-balance, proxies: [A, B], strategy: sticky-sessions, disable-udp: true}
  - {name: T, type: url-test, proxies: [A, B], tolerance: 80, lazy: false, hidden: true}
  - {name: P, type: select, proxies: [S, T]}
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    // No warnings proves that the options and the group members were all understood.
    EXPECT_TRUE(profile.report.warnings.empty()) << warnings(profile);
    EXPECT_EQ(findGroup(profile, "S")->strategy, BalanceStrategy::StickySessions);
    EXPECT_TRUE(findGroup(profile, "S")->disableUdp);
    EXPECT_FALSE(findGroup(profile, "S")->hidden);
    EXPECT_EQ(findGroup(profile, "T")->toleranceMs, 80u);
    EXPECT_FALSE(findGroup(profile, "T")->lazy);
    EXPECT_TRUE(findGroup(profile, "T")->hidden);
    EXPECT_FALSE(findGroup(profile, "P")->disableUdp);
}

TEST(ProfileTolerance, AGroupWithoutMembersStays)
{
    // Empty has no proxies key at all, while Gone names two members that do not exist and loses
    // both. The rule then targets Gone, which must still count as an existing target; otherwise
    // the profile would be refused.
    const auto profile = readProfile(std::string(kNodes) + R"(proxy-groups:
  - {name: Empty, type: select}
  - {name: Gone, type: url-test, proxies: [Nowhere, Neither]}
rules:
  - MATCH,Gone
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    ASSERT_TRUE(findGroup(profile, "Empty"));
    EXPECT_TRUE(findGroup(profile, "Empty")->proxies.empty());
    ASSERT_TRUE(findGroup(profile, "Gone"));
    EXPECT_TRUE(findGroup(profile, "Gone")->proxies.empty());
}

// What subscription converters emit: shared settings under "x-" keys or in
// one node, merged into others with "<<".
TEST(ProfileMergeKeys, MergeAnchorsIntoNodesAndGroups)
{
    // Covers the forms of a merge: a single alias, a list of aliases, and a map written in place
    // inside a nested ws-opts. The x- keys only carry the anchors and must not cause errors.
    const auto profile = readProfile(R"(
x-ss: &ss {type: ss, cipher: aes-128-gcm, password: shared, port: 8388, udp: true}
x-tls: &tls {tls: true, skip-cert-verify: false, port: 443}
x-check: &check {type: url-test, url: 'http://127.0.0.1:1/', interval: 300, tolerance: 50}
proxies:
  - {<<: *ss, name: one, server: one.example.com}
  - {<<: *ss, name: two, server: two.example.com, password: own}
  - name: three
    server: three.example.com
    <<: [*tls, *ss]
    ws-opts:
      <<: {path: /base, headers: {Host: cdn.example.com}}
      path: /own
proxy-groups:
  - {<<: *check, name: Auto, proxies: [one, two]}
  - {<<: *check, name: Quick, tolerance: 10, proxies: [three]}
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    ASSERT_EQ(profile.proxies.size(), 3u) << warnings(profile);
    const auto& one = profile.proxies[0];
    EXPECT_EQ(one.type, "ss");
    EXPECT_EQ(one.port, 8388);
    EXPECT_TRUE(one.udp);
    // Options are looked up by a path of keys and compared as text, so a boolean such as tls reads
    // as "true".
    EXPECT_EQ(nodeOption(one, {"password"}), "shared");
    EXPECT_EQ(nodeOption(profile.proxies[1], {"password"}), "own"); // own key wins
    const auto& three = profile.proxies[2];
    // Both sources set a port, 443 in tls and 8388 in ss, and tls comes first in the list.
    EXPECT_EQ(three.port, 443); // the earlier source in the list wins
    EXPECT_EQ(nodeOption(three, {"tls"}), "true");
    // The cipher exists only in ss, so the second source still fills what the first one lacks.
    EXPECT_EQ(nodeOption(three, {"cipher"}), "aes-128-gcm");
    // The merged map offers /base, but the key written in ws-opts itself wins, although it stands
    // after the merge.
    EXPECT_EQ(nodeOption(three, {"ws-opts", "path"}), "/own");
    EXPECT_EQ(nodeOption(three, {"ws-opts", "headers", "Host"}), "cdn.example.com");
    ASSERT_EQ(profile.groups.size(), 2u);
    EXPECT_EQ(profile.groups[0].type, GroupType::UrlTest);
    EXPECT_EQ(profile.groups[0].toleranceMs, 50u);
    // Quick overrides the shared tolerance of 50 with its own 10 and still inherits the interval
    // of 300.
    EXPECT_EQ(profile.groups[1].toleranceMs, 10u);
    EXPECT_EQ(profile.groups[1].intervalSeconds, 300u);
}

TEST(ProfileMergeKeys, AMergeKeyNamingNoMapIsReportedNotMisread)
{
    const auto profile = readProfile(R"(
x-name: &name just-text
proxy-groups:
  - {<<: *name, name: G, type: select, proxies: [DIRECT]}
  - {<<: *name, name: H}
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    EXPECT_TRUE(hasWarning(profile, "merge key at line 4 names neither a map"))
        << warnings(profile);
    // G writes its own type and survives without the merge; H relied on the merge for its type and
    // is left out for lacking one.
    EXPECT_TRUE(findGroup(profile, "G"));
    EXPECT_TRUE(hasWarning(profile, "group \"H\" left out: missing field \"type\""))
        << warnings(profile);
}

TEST(ProfileNames, NamesThatAreNotUtf8AreLeftOut)
{
    const auto profile =
        readProfile("proxies:\n"
                    "  - {name: \"Caf\xe9 01\", type: ss, server: a, port: 1}\n"
                    "  - {name: \"\xe6\x97\xa5\xe6\x9c\xac 02 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\", "
                    "type: ss, server: b, port: 1}\n"
                    "proxy-groups:\n"
                    "  - {name: \"G\xff\", type: select, proxies: [DIRECT]}\n"
                    "  - {name: P, type: select, proxies: [\"Caf\xe9 01\", "
                    "\"\xe6\x97\xa5\xe6\x9c\xac 02 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\"]}\n"
                    "rules:\n  - MATCH,P\n");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    ASSERT_EQ(profile.proxies.size(), 1u);
    EXPECT_EQ(profile.proxies[0].name,
              "\xe6\x97\xa5\xe6\x9c\xac 02 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5");
    ASSERT_EQ(profile.groups.size(), 1u);
    // P listed both nodes; the member with the bad name is dropped and the valid one stays.
    EXPECT_EQ(profile.groups[0].proxies.size(), 1u);
    EXPECT_TRUE(hasWarning(profile, "line(s) 2, 5, 6")) << warnings(profile);
    // The bad byte appears in the message as ef bf bd, the UTF-8 form of the replacement character
    // U+FFFD, so the name can still be recognized.
    EXPECT_TRUE(
        hasWarning(profile, "proxy 1 left out: the name \"Caf\xef\xbf\xbd 01\" is not UTF-8"))
        << warnings(profile);
    EXPECT_TRUE(hasWarning(profile, "proxy group 1 left out: the name")) << warnings(profile);
    // Warnings quote the bad names, so each must itself have become valid UTF-8.
    for (const auto& warning : profile.report.warnings)
        EXPECT_TRUE(isValidUtf8(warning)) << warning;
}

TEST(ProfileHosts, AddressesListsAndNames)
{
    // Wildcard names are quoted because a bare * would start a YAML alias. A name such as
    // real.example.com is accepted as a single value, though the table above shows it refused
    // inside a list.
    const auto profile = readProfile(R"(hosts:
  router.lan: 192.168.1.1
  pool.lan: [10.0.0.1, 10.0.0.2]
  alias.lan: real.example.com
  '*.dev.lan': fd00::1
  '+.corp.lan': 10.9.9.9
)");
    ASSERT_TRUE(profile.report.ok()) << profile.report.errorText();
    EXPECT_TRUE(profile.report.warnings.empty()) << warnings(profile);
    // A single value is stored as a list of one, so lookups have one shape to handle.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"router.lan", {"192.168.1.1"}},     {"pool.lan", {"10.0.0.1", "10.0.0.2"}},
        {"alias.lan", {"real.example.com"}}, {"*.dev.lan", {"fd00::1"}},
        {"+.corp.lan", {"10.9.9.9"}},
    };
    EXPECT_EQ(profile.hosts, expected);
}

} // namespace
} // namespace clash::config
