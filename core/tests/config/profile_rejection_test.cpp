/*
 * Feeds broken profile text to the parser and checks that it comes back as a readable error
 * instead of a profile. The table of Rejection cases runs through one parameterized test, which
 * looks only for a fragment of the error, so wording around it may change freely. Two further
 * tests cover how errors are collected and what they must not quote. The last test throws hostile
 * and random bytes at the parser, where either outcome is fine as long as a refusal carries some
 * text.
 */
#include "config/profile_parser.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace clash::config {
namespace {

// Ends with a newline, so appended text starts on a fresh line. It can open a new top-level key
// or, indented by two spaces, continue the proxies list.
constexpr const char* kTwoNodes = R"(
proxies:
  - {name: A, type: ss, server: a.example.com, port: 8388}
  - {name: B, type: ss, server: b.example.com, port: 8388}
)";

struct Rejection
{
    const char* name;
    // Owned rather than a literal, because some cases are assembled at run time by withNodes and
    // aliasBomb.
    std::string yaml;
    const char* reason; // part of the expected error text
};

// Test names print the case's name instead of its bytes.
void PrintTo(const Rejection& rejection, std::ostream* out)
{
    *out << rejection.name;
}

// For cases that need targets which really exist, so that the group or rule under test is the only
// thing wrong.
std::string withNodes(const std::string& rest)
{
    return std::string(kTwoNodes) + rest;
}

// Ten levels of ten aliases each: 10^10 values once expanded, a few hundred
// bytes as written.
std::string aliasBomb()
{
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level names the previous anchor ten times: a1 is [*a0, ..., *a0] with 100 values, a2
    // has 1,000, and a9 reaches 10^10. An anchor must be defined before its alias, hence the
    // rising order.
    for (int i = 1; i < 10; ++i) {
        const std::string previous = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j)
            text += (j ? ", " : "") + previous;
        text += "]\n";
    }
    // Uses the widest anchor under a key the profile reads.
    return text + "rules: *a9\n";
}

// Parameterized cases run under the suite name Reasons/ProfileRejection, so the plain TESTs below
// can share the bare name without using this fixture.
class ProfileRejection : public testing::TestWithParam<Rejection>
{};

TEST_P(ProfileRejection, NamesTheOffendingItem)
{
    const auto profile = parseProfile(GetParam().yaml);
    // Stops here on an accepted profile, since the next check reads the error.
    ASSERT_FALSE(profile) << GetParam().name;
    EXPECT_NE(profile.error().find(GetParam().reason), std::string::npos)
        << "error was: " << profile.error();
}

// Case names become test names, so they must be unique and use only letters, digits and
// underscores. The loop cases expect the whole path back to its start, X -> Y -> Z -> X, and
// too_deep uses 300 brackets to pass the limit of 256.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ProfileRejection,
    testing::Values(
        Rejection{"yaml_syntax", "port: 7890\nproxies: [\n", "YAML error at line"},
        Rejection{"yaml_syntax_line", "a: 1\nb: 2\n  c: 3\n", "line 3"},
        Rejection{"empty", "", "the profile is empty"},
        Rejection{"comments_only", "# nothing\n", "the profile is empty"},
        Rejection{"not_a_map", "dmVzcyBiYXNlNjQ=", "not a YAML map"},
        Rejection{"list_top", "- a\n- b\n", "not a YAML map"},
        Rejection{"port_text", "port: abc\n", "malformed port port: \"abc\""},
        Rejection{"port_range", "mixed-port: 70000\n", "malformed port mixed-port"},
        Rejection{"port_negative", "socks-port: -1\n", "malformed port socks-port"},
        Rejection{"port_huge", "port: 99999999999999999999999\n", "malformed port port"},
        Rejection{"port_list", "port: [1]\n", "malformed port port"},
        Rejection{"mode", "mode: script\n", "unknown mode \"script\""},
        Rejection{"bool", "allow-lan: maybe\n", "allow-lan must be true or false"},
        Rejection{"auth", "authentication: [\"nopass\"]\n", "authentication entry 1"},
        Rejection{"proxies_not_list", "proxies: {a: 1}\n", "proxies must be a list"},
        Rejection{"group_self_loop",
                  withNodes("proxy-groups:\n  - {name: G, type: select, proxies: [A, G]}\n"),
                  "group loop: \"G\" -> \"G\""},
        Rejection{"group_loop", withNodes(R"(proxy-groups:
  - {name: X, type: select, proxies: [A, Y]}
  - {name: Y, type: fallback, proxies: [Z]}
  - {name: Z, type: load-balance, proxies: [B, X]}
)"),
                  "group loop: \"X\" -> \"Y\" -> \"Z\" -> \"X\""},
        Rejection{"rule_target", withNodes("rules:\n  - DOMAIN,example.com,Nowhere\n"),
                  "rule \"DOMAIN,example.com,Nowhere\": target \"Nowhere\" does not exist"},
        Rejection{"rules_not_a_list", withNodes("rules: DOMAIN,a.com,A\n"), "rules must be a list"},
        Rejection{"rule_set_provider", withNodes("rules:\n  - RULE-SET,ads,REJECT\n"),
                  "rule provider \"ads\" is not defined"},
        Rejection{"undefined_alias", "port: *nowhere\n", "alias *nowhere names no anchor"},
        Rejection{"alias_bomb", aliasBomb(), "refused as an alias bomb"},
        Rejection{"too_deep", std::string(300, '[') + std::string(300, ']'),
                  "nested deeper than 256 levels"}),
    [](const testing::TestParamInfo<Rejection>& param) { return param.param.name; });

TEST(ProfileRejection, EveryErrorIsReportedNotJustTheFirst)
{
    // readProfile hands back the profile with its report, so errors can be counted one by one;
    // parseProfile yields a single error text instead.
    const auto profile = readProfile(withNodes("mode: sideways\nport: abc\nrules:\n"
                                               "  - DOMAIN,a.com,Nowhere\n  - MATCH,Elsewhere\n"));
    // The order matters and is not that of the text: mode is written before port, yet the port
    // error is expected first. Both rule errors follow in line order.
    const std::vector<std::string> expected = {"malformed port port", "unknown mode \"sideways\"",
                                               "target \"Nowhere\"", "target \"Elsewhere\""};
    // Must be an ASSERT, because the loop indexes errors by the positions of expected.
    ASSERT_EQ(profile.report.errors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(profile.report.errors[i].find(expected[i]), std::string::npos)
            << profile.report.errors[i];
}

TEST(ProfileRejection, PasswordsStayOutOfErrors)
{
    // The first entry is well formed; the second has no colon, so the parser cannot tell a user
    // from a password and must refuse it without quoting it.
    const auto profile = parseProfile("authentication: [\"ok:fine\", \"secretpassword\"]\n");
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().find("secretpassword"), std::string::npos) << profile.error();
}

// Inputs that have broken YAML readers before: nesting, anchors that point at
// their own parent, binary bytes, kinds where scalars belong.
TEST(ProfileGarbage, NeverThrowsOrCrashes)
{
    // Strings holding zero bytes are built with an explicit length, as a plain literal would end
    // at the first zero.
    std::vector<std::string> inputs = {
        std::string(100000, '['),
        std::string(100000, '{'),
        "a: &x [*x, *x]\nproxies: *x\n",
        "proxies: &p\n  - *p\n",
        "rules: &r [*r]\n",
        "port: !!binary aGVsbG8=\n",
        "? [complex, key]\n: value\nproxies:\n  ? {x: 1}\n  : y\n",
        "proxies:\n  - {name: [a], type: {b: c}, server: [], port: {}}\n",
        "proxy-groups:\n  - {name: G, type: select, proxies: [[nested]]}\n",
        "hosts: [a, b]\nauthentication: {a: b}\n",
        "rule-providers: 5\nrules: [\"RULE-SET,x,DIRECT\"]\n",
        std::string("\xff\xfe\x00\x01port: 1", 12),
        std::string("\0\0\0\0", 4),
        "%YAML 9.9\n---\na: 1\n",
        "*undefined\n",
        "port: 1\n---\nport: 2\n",
    };
    std::string deep;
    // Line i is indented by i spaces, which makes 5,000 maps nested by indentation alone, without
    // the brackets used above.
    for (int i = 0; i < 5000; ++i)
        deep += std::string(static_cast<size_t>(i), ' ') + "a:\n";
    inputs.push_back(deep);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 511, so empty input can occur too.
        std::string noise(static_cast<size_t>(random() % 512), '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        inputs.push_back(noise);
    }
    for (const auto& input : inputs) {
        const auto profile = parseProfile(input);
        // Noise may happen to be valid YAML, so success is not a failure here; an exception
        // escaping parseProfile fails the test by itself.
        if (!profile) {
            EXPECT_FALSE(profile.error().empty());
        }
    }
}

} // namespace
} // namespace clash::config
